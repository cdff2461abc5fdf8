/*
 * Carries out the client's two steps, with init_made_ and done_ letting each succeed only once and
 * in order. make_init keeps its output in init_ because on_reply needs those exact bytes for TH1.
 * TH1 and the host's signature then lead to TH2, which the client signs and which also feeds the
 * session keys.
 */
#include "handshake/client_handshake.h"

#include <algorithm>
#include <utility>

namespace pellux::proto {

ClientHandshake::ClientHandshake(const crypto::Ed25519Key& device_key, RandomSource random)
    : device_key_(device_key), random_(std::move(random)) {}

// Ends the object for good: a second make_init, for example, wipes the secret and makes a later
// on_reply fail as "out of order".
std::unexpected<ProtoError> ClientHandshake::fail(const char* reason) {
  ephemeral_.wipe();
  done_ = true;
  return std::unexpected(ProtoError::handshake(reason));
}

std::expected<Bytes, ProtoError> ClientHandshake::make_init() {
  if (init_made_ || done_) return fail("out of order");
  init_made_ = true;
  random_(ephemeral_.span());
  ephemeral_public_ = crypto::x25519_public(ephemeral_);

  init_.reserve(kInitSize);
  append(init_, as_bytes(kHandshakeMagic));
  // Only the hash goes out now; the key itself follows in the finish message.
  append(init_, crypto::sha256(ephemeral_public_));
  append(init_, device_key_.public_key());
  return init_;
}

std::expected<ClientFinish, ProtoError> ClientHandshake::on_reply(ByteView reply) {
  if (!init_made_ || done_) return fail("out of order");
  if (reply.size() != kReplySize) return fail("bad reply length");

  const auto host_ephemeral = reply.first<32>();
  const auto host_identity = reply.subspan<32, 32>();
  const auto host_signature = reply.subspan<64, 64>();
  if (!crypto::ed25519_is_valid_public(host_identity)) return fail("bad host key");
  const crypto::Hash256 th1 = transcript_th1(init_, host_ephemeral, host_identity);
  if (!crypto::ed25519_verify(host_identity, th1, host_signature)) {
    return fail("host signature invalid");
  }

  // Stored only after the signature has verified, so a refused reply leaves host_key_ and th2_ at
  // zero.
  std::copy(host_identity.begin(), host_identity.end(), host_key_.begin());
  th2_ = transcript_th2(th1, host_signature, ephemeral_public_);

  Bytes finish;
  finish.reserve(kFinishSize);
  append(finish, ephemeral_public_);
  append(finish, device_key_.sign(th2_));

  SecretArray<32> shared = crypto::x25519(ephemeral_, host_ephemeral);
  ephemeral_.wipe();
  DirectionKeys keys = derive_direction_keys(th2_, shared);
  shared.wipe();
  done_ = true;

  return ClientFinish{
      .message = std::move(finish),
      .session =
          SecureSession{
              .th2 = th2_,
              .client_key = device_key_.public_key(),
              .send = RecordCipher(keys.client_to_host.span()),
              .receive = RecordCipher(keys.host_to_client.span()),
          },
  };
}

}  // namespace pellux::proto
