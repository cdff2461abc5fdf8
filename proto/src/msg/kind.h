// Message kinds: the first plaintext byte of every secure frame.
#pragma once

#include <cstdint>
#include <string_view>

namespace pellux::proto {

enum class MessageKind : std::uint8_t {
  Unknown = 0,
  Hello = 1,
  HelloReply = 2,
  Pair = 3,
  Status = 4,
  StartStream = 10,
  StopStream = 11,
  StreamStarted = 12,
  Video = 13,
  KeyFrameRequest = 14,
  Bitrate = 15,
  Audio = 16,
  CursorShape = 20,
  CursorPosition = 21,
  Input = 30,
  ClipboardText = 40,
  FileOffer = 41,
  FileChunk = 42,
  FileDone = 43,
  FileResult = 44,
  Reserved45 = 45,  // neither sent nor handled by the host
  Wake = 46,
  ClipboardImage = 47,
  Ping = 50,
  Pong = 51,
  StreamStats = 52,
  Stats = 53,
  Signal = 54,
  Vpn = 55,
  Ai = 60,
  AiReply = 61,
  Error = 99,
};

// Maps a received byte to its kind; every value outside the table becomes Unknown.
constexpr MessageKind kind_from_byte(std::uint8_t b) {
  switch (b) {
    case 1: case 2: case 3: case 4: case 10: case 11: case 12: case 13: case 14: case 15:
    case 16: case 20: case 21: case 30: case 40: case 41: case 42: case 43: case 44: case 45:
    case 46: case 47: case 50: case 51: case 52: case 53: case 54: case 55: case 60: case 61:
    case 99:
      return static_cast<MessageKind>(b);
    default:
      return MessageKind::Unknown;
  }
}

constexpr std::uint8_t to_byte(MessageKind k) { return static_cast<std::uint8_t>(k); }

std::string_view kind_name(MessageKind k);

}  // namespace pellux::proto
