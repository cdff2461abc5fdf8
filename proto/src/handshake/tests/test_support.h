// Helpers shared by the handshake tests: fixed keys and a reproducible random source.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "common/encoding.h"
#include "crypto/crypto.h"
#include "handshake/transcript.h"

namespace pellux::proto::testing {

inline Bytes unhex(std::string_view text) {
  auto bytes = hex_decode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}

template <std::size_t N>
ByteArray<N> unhex_array(std::string_view text) {
  Bytes b = unhex(text);
  ByteArray<N> out{};
  EXPECT_EQ(b.size(), N) << text;
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

// first, first + 1, ... (mod 256): the pattern make_vectors.py uses for seeds and
// ephemeral randomness.
inline ByteArray<32> counting_bytes(std::uint8_t first) {
  ByteArray<32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

inline crypto::Ed25519Key key_from(std::uint8_t first) {
  return crypto::Ed25519Key::from_seed(counting_bytes(first));
}

// A random source that hands out the same 32 bytes on every call.
inline RandomSource fixed_random(ByteArray<32> bytes) {
  return [bytes](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes[i % bytes.size()];
  };
}

}  // namespace pellux::proto::testing
