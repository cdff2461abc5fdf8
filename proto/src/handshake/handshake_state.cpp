#include "handshake/handshake_state.h"

#include <algorithm>
#include <utility>

namespace pellux::proto {

HandshakeState::HandshakeState(const crypto::Ed25519Key& host_key, RandomSource random)
    : host_key_(host_key), random_(std::move(random)) {}

std::unexpected<ProtoError> HandshakeState::fail(const char* reason) {
  ephemeral_.wipe();
  ephemeral_present_ = false;
  phase_ = Phase::Failed;
  return std::unexpected(ProtoError::handshake(reason));
}

std::expected<Bytes, ProtoError> HandshakeState::on_init(ByteView init) {
  if (phase_ != Phase::WaitingForInit) return fail("out of order");
  if (init.size() != kInitSize || as_text(init.first(4)) != kHandshakeMagic) {
    return fail("incompatible client");
  }
  std::copy_n(init.begin() + 4, 32, commitment_.begin());
  std::copy_n(init.begin() + 36, 32, client_key_.begin());
  init_accepted_ = true;

  random_(ephemeral_.span());
  ephemeral_present_ = true;
  const crypto::PublicKey ephemeral_public = crypto::x25519_public(ephemeral_);
  th1_ = transcript_th1(init, ephemeral_public, host_key_.public_key());
  host_signature_ = host_key_.sign(th1_);

  Bytes reply;
  reply.reserve(kReplySize);
  append(reply, ephemeral_public);
  append(reply, host_key_.public_key());
  append(reply, host_signature_);
  phase_ = Phase::ReplySent;
  return reply;
}

std::expected<SecureSession, ProtoError> HandshakeState::on_finish(ByteView finish) {
  if (finish.size() != kFinishSize) return fail("bad finish length");
  // Without an accepted init there is no commitment and no device key, so none of the
  // checks below can be made.
  if (!init_accepted_) return fail("out of order");

  const auto client_ephemeral = finish.first<32>();
  const auto client_signature = finish.subspan<32, 64>();
  if (!crypto::equal_ct(crypto::sha256(client_ephemeral), commitment_)) {
    return fail("commitment mismatch");
  }
  const crypto::Hash256 th2 = transcript_th2(th1_, host_signature_, client_ephemeral);
  if (!crypto::ed25519_is_valid_public(client_key_)) return fail("bad key");
  if (!crypto::ed25519_verify(client_key_, th2, client_signature)) {
    return fail("signature invalid");
  }
  if (!ephemeral_present_) return fail("out of order");

  // X25519 of a low-order point gives zeros; no check is made. Such a key can only come
  // from the authenticated client itself (it signed TH2, which covers it), and a client
  // can always disclose its own session keys.
  SecretArray<32> shared = crypto::x25519(ephemeral_, client_ephemeral);
  ephemeral_.wipe();
  ephemeral_present_ = false;
  DirectionKeys keys = derive_direction_keys(th2, shared);
  shared.wipe();

  phase_ = Phase::Finished;
  return SecureSession{
      .th2 = th2,
      .client_key = client_key_,
      .send = RecordCipher(keys.host_to_client.span()),
      .receive = RecordCipher(keys.client_to_host.span()),
  };
}

}  // namespace pellux::proto
