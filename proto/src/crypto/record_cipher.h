// The record layer: AES-256-GCM with a per-direction 64-bit message counter as nonce
// (four zero bytes, then the counter big-endian) and no associated data.
//
// Threads: a RecordCipher has no lock; each one belongs to a single thread (the reader
// or the writer of one connection). Lifetime: the key schedule is wiped when it ends.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "common/error.h"

namespace pellux::proto {

class RecordCipher {
 public:
  static constexpr std::size_t kTagSize = 16;
  // The longest body open() looks at. GCM itself caps one message at 2^36 - 32 bytes of
  // plaintext, so a body just below this bound still fails, inside libgcrypt.
  static constexpr std::uint64_t kMaxBody = (std::uint64_t{1} << 36) + 32;
  // The longest plaintext seal() takes (GCM's limit, NIST SP 800-38D section 5.2.1.1).
  static constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 36) - 32;
  static constexpr std::size_t kNonceSize = 12;

  explicit RecordCipher(std::span<const std::uint8_t, 32> key);
  ~RecordCipher();
  RecordCipher(RecordCipher&& other) noexcept;
  RecordCipher& operator=(RecordCipher&& other) noexcept;
  RecordCipher(const RecordCipher&) = delete;
  RecordCipher& operator=(const RecordCipher&) = delete;

  // Returns ciphertext ‖ tag. Fails with Protocol "nonce space exhausted" when the counter
  // has reached 2^64 - 1 (a nonce is never reused), and with Protocol "aes-gcm encrypt"
  // for a plaintext longer than kMaxPlaintext (its nonce is spent all the same).
  std::expected<Bytes, ProtoError> seal(ByteView plaintext);

  // Encrypts buf in place and writes the tag; the writer thread uses this to build a whole
  // frame in one buffer without copying the payload twice.
  std::expected<void, ProtoError> seal_in_place(std::span<std::uint8_t> buf,
                                                std::span<std::uint8_t, kTagSize> tag);

  // Opens ciphertext ‖ tag. The counter advances whether or not the body authenticates,
  // so after a failure the stream cannot be resynchronised. Decrypt on a body shorter than
  // 16 bytes, longer than kMaxBody, or with a wrong tag; no plaintext of a body that
  // failed is ever returned. Protocol "nonce space exhausted" at counter 2^64 - 1.
  std::expected<Bytes, ProtoError> open(ByteView body);

  // Opens like open(), but hands the plaintext's first byte back on its own (std::nullopt
  // for an empty plaintext) and the rest in `rest`: a message's kind byte and its payload,
  // with no move of the payload by one byte afterwards. `rest` is empty after a failure.
  std::expected<std::optional<std::uint8_t>, ProtoError> open_split(ByteView body, Bytes& rest);

  std::uint64_t counter() const { return counter_; }
  // Tests only: start from a given counter to reach the end of the nonce space.
  void set_counter_for_testing(std::uint64_t value) { counter_ = value; }
  // Tests only: plain AES-256-GCM under an explicit nonce (no associated data), for the
  // published test vectors whose IVs are not counter nonces. A nonce of any length other
  // than 12 bytes is refused with Protocol "nonce length".
  static std::expected<Bytes, ProtoError> seal_with_nonce_for_testing(
      std::span<const std::uint8_t, 32> key, ByteView nonce, ByteView plaintext);

 private:
  std::expected<void, ProtoError> next_nonce(ByteArray<12>& nonce);
  // Spends the next nonce, checks the body's size and sets the nonce for opening it.
  std::expected<void, ProtoError> start_open(ByteView body);
  void* handle_ = nullptr;  // gcry_cipher_hd_t
  std::uint64_t counter_ = 0;
};

}  // namespace pellux::proto
