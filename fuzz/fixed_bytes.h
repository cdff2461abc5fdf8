// Fixed keys and randomness for the targets and the seed writer: 32 bytes counting up
// from `first`, and a random source that fills any buffer the same way, so that every run
// makes the same handshakes and the committed seeds stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "handshake/transcript.h"

namespace pellux::fuzz {

inline proto::ByteArray<32> counting(std::uint8_t first) {
  proto::ByteArray<32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

inline proto::RandomSource fixed(std::uint8_t first) {
  return [first](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
  };
}

}  // namespace pellux::fuzz
