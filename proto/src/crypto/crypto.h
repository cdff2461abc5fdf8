// The cryptographic primitives the protocol and the host use, on libgcrypt for every OS:
// SHA-256, HMAC-SHA256, HKDF-SHA256, X25519, Ed25519 and the system's secure random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "common/secure.h"

namespace pellux::proto::crypto {

using Hash256 = ByteArray<32>;
using PublicKey = ByteArray<32>;
using Signature = ByteArray<64>;

// Initialises libgcrypt once per process (version check, secure memory off, finished).
// Every function below calls it; calling it again is cheap.
void init();

Hash256 sha256(ByteView data);

// Incremental SHA-256 over several pieces, for transcripts.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256& update(ByteView data);
  Hash256 finish();

 private:
  void* handle_;
};

Hash256 hmac_sha256(ByteView key, ByteView message);

// RFC 5869 with SHA-256.
Hash256 hkdf_extract(ByteView salt, ByteView ikm);
// Writes out.size() bytes (at most 255 * 32) of HKDF-Expand(prk, info).
void hkdf_expand(ByteView prk, ByteView info, std::span<std::uint8_t> out);

// Fills the buffer from the system's secure random source.
void random_bytes(std::span<std::uint8_t> out);

// X25519 (RFC 7748). The scalar is clamped here; the result is not checked for the
// all-zero value (the handshake makes no such check).
SecretArray<32> x25519(const SecretArray<32>& scalar, std::span<const std::uint8_t, 32> point);
PublicKey x25519_public(const SecretArray<32>& scalar);

// An Ed25519 signing key (RFC 8032) built from its 32-byte seed. Holds the seed in wiped
// memory; the public key is derived once.
class Ed25519Key {
 public:
  static Ed25519Key from_seed(std::span<const std::uint8_t, 32> seed);
  static Ed25519Key generate();

  Ed25519Key(Ed25519Key&&) noexcept = default;
  Ed25519Key& operator=(Ed25519Key&&) noexcept = default;

  const PublicKey& public_key() const { return public_; }
  const SecretArray<32>& seed() const { return seed_; }
  Signature sign(ByteView message) const;

 private:
  Ed25519Key() = default;
  SecretArray<32> seed_;
  PublicKey public_{};
};

// True when the 32 bytes decode to a point on the curve.
bool ed25519_is_valid_public(std::span<const std::uint8_t, 32> public_key);
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, ByteView message,
                    std::span<const std::uint8_t, 64> signature);

// Constant-time comparison of two equal-length buffers.
bool equal_ct(ByteView a, ByteView b);

}  // namespace pellux::proto::crypto
