// Shared by the frame tests: matching cipher pairs and hand-built secure frames.
#pragma once

#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "crypto/record_cipher.h"
#include "msg/kind.h"

namespace pellux::proto::testing {

// Byte i is seed + 7 * i modulo 256, so different seeds give keys that differ at every position;
// seed 9 starts 9, 16, 23.
inline ByteArray<32> test_key(std::uint8_t seed) {
  ByteArray<32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
  return k;
}

inline RecordCipher cipher(std::uint8_t seed) { return RecordCipher(test_key(seed)); }

inline void append_u32(Bytes& out, std::uint32_t v) {
  std::uint8_t b[4];
  put_u32_be(b, v);
  out.insert(out.end(), b, b + 4);
}

// Appends one secure frame: length ‖ seal(plaintext).
inline void append_sealed_frame(Bytes& out, RecordCipher& c, ByteView plaintext) {
  auto body = c.seal(plaintext);
  // The prefix counts the sealed body, not the plaintext.
  append_u32(out, static_cast<std::uint32_t>(body->size()));
  append(out, *body);
}

// Takes the kind as a raw byte, so a test can build a message with any value from 0 to 255.
inline Bytes envelope(std::uint8_t kind, ByteView payload) {
  Bytes p{kind};
  append(p, payload);
  return p;
}

// Seed 1 gives 1, 14, 27; the sequence repeats after 256 bytes.
inline Bytes pattern(std::size_t n, std::uint8_t seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
  return b;
}

}  // namespace pellux::proto::testing
