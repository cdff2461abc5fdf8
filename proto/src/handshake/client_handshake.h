// The client side of the handshake as a sans-IO state machine, for the reference client and
// for tests: make the init, take the host's reply, and get back the finish message together
// with the keyed session. connect_handshake (handshake_io.h) drives it over a socket.
//
// The client commits to its ephemeral key in the init, before it has seen the host's, so
// neither side alone can choose TH2 (and with it the SAS).
//
// Threads and lifetime: one object per connection attempt, used by one thread. It keeps a
// reference to the device key, which must outlive it. The ephemeral secret is wiped once
// the shared secret has been computed, on failure, or on destruction.
#pragma once

#include <expected>

#include "common/bytes.h"
#include "common/error.h"
#include "common/secure.h"
#include "crypto/crypto.h"
#include "handshake/secure_session.h"
#include "handshake/transcript.h"

namespace pellux::proto {

// What the client sends last, and what it keeps. The session seals with the
// client-to-host key (send) and opens with the host-to-client key (receive).
struct ClientFinish {
  Bytes message;  // the 96-byte HandshakeFinish
  SecureSession session;
};

class ClientHandshake {
 public:
  explicit ClientHandshake(const crypto::Ed25519Key& device_key,
                           RandomSource random = crypto::random_bytes);

  ClientHandshake(const ClientHandshake&) = delete;
  ClientHandshake& operator=(const ClientHandshake&) = delete;

  // Draws the ephemeral key and returns the 68-byte HandshakeInit. Only once per object
  // (Handshake "out of order" otherwise).
  std::expected<Bytes, ProtoError> make_init();

  // Takes HandshakeReply. Handshake errors: "out of order" (no init made, or a reply was
  // already taken), "bad reply length" (not 128 bytes), "bad host key" (the identity key
  // is not an Ed25519 point), "host signature invalid" (its signature over TH1 fails).
  // Pinning the host key is the caller's business: see host_key().
  std::expected<ClientFinish, ProtoError> on_reply(ByteView reply);

  // The host identity key and TH2 of an accepted reply (zeros before).
  const crypto::PublicKey& host_key() const { return host_key_; }
  const crypto::Hash256& th2() const { return th2_; }

 private:
  std::unexpected<ProtoError> fail(const char* reason);

  const crypto::Ed25519Key& device_key_;
  RandomSource random_;
  bool init_made_ = false;
  bool done_ = false;
  Bytes init_;
  SecretArray<32> ephemeral_;
  crypto::PublicKey ephemeral_public_{};
  crypto::PublicKey host_key_{};
  crypto::Hash256 th2_{};
};

}  // namespace pellux::proto
