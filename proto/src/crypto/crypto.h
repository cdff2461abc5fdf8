// The cryptographic primitives the protocol and the host use, on libgcrypt for every OS:
// SHA-256, HMAC-SHA256, HKDF-SHA256, X25519, Ed25519 and the system's secure random source.
//
// Threads: every function may be called from any thread; an Ed25519Key may be shared
// read-only (sign is const) and a Sha256 belongs to one thread. A failure of libgcrypt on
// well-formed input (out of memory, a broken library) aborts the process with a message on
// standard error: none of these operations can fail otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "common/secure.h"

namespace pellux::proto::crypto {

// True only in the fuzz build (FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION), where Ed25519 and
// X25519 are replaced by cheap stand-ins that protect nothing (see crypto.cpp). Every other
// build asserts that it is false (crypto_test.cpp); CMake refuses the macro outside the
// fuzz build.
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
inline constexpr bool kFuzzingStandIns = true;
#else
inline constexpr bool kFuzzingStandIns = false;
#endif

using Hash256 = ByteArray<32>;
using PublicKey = ByteArray<32>;
using Signature = ByteArray<64>;

// Initialises libgcrypt once per process (version check, secure memory off, finished),
// safely from several threads at once. Every function below calls it; calling it again is
// cheap. Code that calls libgcrypt directly must call it first.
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
// Writes out.size() bytes of HKDF-Expand(prk, info); more than 255 * 32 bytes is a
// programming error and aborts.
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

// True when the 32 bytes are the canonical encoding of a curve point (RFC 8032 section
// 5.1.3: y below p, x recoverable, no "negative zero" x). Also false for the few points
// with a coordinate below 2^192, which libgcrypt 1.10.1 cannot take without aborting the
// process; a real key is one of them with probability 2^-62.
bool ed25519_is_valid_public(std::span<const std::uint8_t, 32> public_key);
// Checks the key with ed25519_is_valid_public first, so any 32 bytes from a peer are safe
// to pass. Never hand a peer's key to libgcrypt's EdDSA functions another way.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, ByteView message,
                    std::span<const std::uint8_t, 64> signature);

// Constant-time comparison of two equal-length buffers (buffers of different lengths are
// unequal at once: lengths are not secret).
bool equal_ct(ByteView a, ByteView b);

}  // namespace pellux::proto::crypto
