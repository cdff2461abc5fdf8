// The host side of the three-message handshake as a sans-IO state machine: bytes of one
// handshake message in, the reply bytes or the finished SecureSession out. accept_handshake
// (handshake_io.h) drives it over a socket; tests and fuzzers drive it directly.
//
// Phases: WaitingForInit → ReplySent (ephemeral secret held) → Finished or Failed. Any
// failure is final: the connection is to be closed, and every later call is refused.
//
// Threads and lifetime: one state per connection, used by that connection's thread only.
// It keeps a reference to the host identity key, which must outlive it and is only read.
// The ephemeral secret is wiped as soon as the shared secret has been computed, or when
// the handshake fails, or when the state is destroyed.
#pragma once

#include <expected>

#include "common/bytes.h"
#include "common/error.h"
#include "common/secure.h"
#include "crypto/crypto.h"
#include "handshake/secure_session.h"
#include "handshake/transcript.h"

namespace pellux::proto {

class HandshakeState {
 public:
  enum class Phase { WaitingForInit, ReplySent, Finished, Failed };

  explicit HandshakeState(const crypto::Ed25519Key& host_key,
                          RandomSource random = crypto::random_bytes);

  HandshakeState(const HandshakeState&) = delete;
  HandshakeState& operator=(const HandshakeState&) = delete;

  // Takes HandshakeInit and returns the 128-byte HandshakeReply to send. A message that is
  // not 68 bytes or lacks the "VCS2" magic gives Handshake "incompatible client", and no
  // reply must be sent. A second init gives "out of order".
  std::expected<Bytes, ProtoError> on_init(ByteView init);

  // Takes HandshakeFinish and returns the keyed session. Checks, in this order:
  //   "bad finish length"    not 96 bytes
  //   "out of order"         no init was accepted, so there is no commitment to check
  //   "commitment mismatch"  the revealed ephemeral does not hash to the commitment
  //   "bad key"              the device key of the init is not an Ed25519 point
  //   "signature invalid"    the device key's signature over TH2 does not verify
  //   "out of order"         no ephemeral secret is held (the finish was already used)
  std::expected<SecureSession, ProtoError> on_finish(ByteView finish);

  Phase phase() const { return phase_; }

 private:
  std::unexpected<ProtoError> fail(const char* reason);

  const crypto::Ed25519Key& host_key_;
  RandomSource random_;
  Phase phase_ = Phase::WaitingForInit;
  bool init_accepted_ = false;
  crypto::Hash256 commitment_{};
  crypto::PublicKey client_key_{};
  crypto::Hash256 th1_{};
  crypto::Signature host_signature_{};
  SecretArray<32> ephemeral_;
  bool ephemeral_present_ = false;
};

}  // namespace pellux::proto
