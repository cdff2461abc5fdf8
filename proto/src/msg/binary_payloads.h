// Rules for the binary payloads that the message layer itself decides on: clipboard images
// (kind 47) and pings (kind 50). Video, audio and file chunks have layouts of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace pellux::proto {

inline constexpr std::size_t kClipboardImageMinBytes = 4;
inline constexpr std::size_t kClipboardImageMaxBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kPingMaxBytes = 256;

// A clipboard image is the complete bytes of one PNG file: 4..16,777,216 bytes beginning with
// 0x89 'P' 'N' 'G'. Anything else is ignored.
constexpr bool is_clipboard_image(ByteView payload) {
  return payload.size() >= kClipboardImageMinBytes && payload.size() <= kClipboardImageMaxBytes &&
         payload[0] == 0x89 && payload[1] == 'P' && payload[2] == 'N' && payload[3] == 'G';
}

// A ping of up to 256 bytes is answered by a pong with the same bytes; a longer one gets no
// answer.
constexpr bool ping_is_answered(ByteView payload) { return payload.size() <= kPingMaxBytes; }

}  // namespace pellux::proto
