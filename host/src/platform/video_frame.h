// The VideoFrame record: the body of one frame of kind 13 (MessageKind::Video), one encoded
// picture. All integers are big-endian.
//
//   offset 0   1 byte   flags: bit 0 key frame, bit 1 H.264 (clear: HEVC), other bits 0
//   offset 1   8 bytes  timestamp, microseconds since the stream start instant
//   offset 9   2 bytes  encoded width
//   offset 11  2 bytes  encoded height
//   offset 13  1 byte   n, the number of parameter sets that follow (0 unless key frame)
//   offset 14           n times: a 2-byte length, then one parameter-set NAL unit
//   then                the access unit: each NAL unit as a 4-byte length and its bytes
// NAL units carry no start codes.
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"

namespace pellux::host::platform {

inline constexpr std::uint8_t kVideoFlagKeyFrame = 0x01;
inline constexpr std::uint8_t kVideoFlagH264 = 0x02;
inline constexpr std::size_t kVideoFrameHeaderBytes = 14;

struct VideoFrameHeader {
  bool key_frame = false;
  bool h264 = false;
  std::uint64_t timestamp_us = 0;
  // E, which a stream keeps far below 65536 (the encoders refuse larger pictures at open).
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const VideoFrameHeader&) const = default;
};

// The record for `header` with `parameter_sets` (written only on key frames, in the order
// given) and `access_unit` (already framed with 4-byte lengths, copied as it is).
// A parameter set longer than 65535 bytes cannot be framed with its 2-byte length and is
// left out, and at most 255 sets are written; no encoder produces either, and leaving them
// out keeps the record well-formed for the client.
proto::Bytes build_video_frame(const VideoFrameHeader& header,
                               std::span<const proto::Bytes> parameter_sets,
                               proto::ByteView access_unit);

}  // namespace pellux::host::platform
