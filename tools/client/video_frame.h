// Reading the host's video frames (kind 13) and writing them as an Annex B elementary
// stream (ITU-T H.264 / H.265 Annex B) that ffmpeg, ffprobe and players open directly.
//
// VideoFrame layout, all integers big-endian:
//   0   1  flags: bit 0 key frame, bit 1 H.264 (clear: HEVC); other bits unused
//   1   8  timestamp, microseconds since the stream started
//   9   2  encoded width
//   11  2  encoded height
//   13  1  n, the number of parameter sets that follow (0 except on key frames)
//   14  …  n times: 2-byte length, one parameter-set NAL unit (no start code)
//   …   …  the access unit: each NAL unit as a 4-byte length and its bytes
// Pure byte handling; the stream command does the file I/O.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace pellux::client {

struct VideoFrame {
  bool key_frame = false;
  bool h264 = false;  // false: HEVC
  std::uint64_t timestamp_us = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<proto::ByteView> parameter_sets;  // views into the payload
  std::vector<proto::ByteView> nal_units;       // views into the payload
};

// Views stay valid while `payload` does. Errors: "video frame too short (N bytes)",
// "video frame: parameter set 2 runs past the end", "video frame: NAL unit 1 runs past the
// end", "video frame: empty NAL unit", "video frame without picture data".
std::expected<VideoFrame, std::string> parse_video_frame(proto::ByteView payload);

// The frame's units, each behind the 4-byte start code 00 00 00 01: the parameter sets
// first (a decoder needs them before the key frame that follows), then the access unit.
proto::Bytes to_annex_b(const VideoFrame& frame);

// The frames of one stream, turned into the bytes of its Annex B file. Frames before the
// first key frame are left out, because a decoder can only start at one; a frame of the
// other codec fails, because it would make the whole file undecodable.
class AnnexBStream {
 public:
  explicit AnnexBStream(bool h264) : h264_(h264) {}

  // The bytes to append for this frame, or nothing for a frame left out. Errors: those of
  // parse_video_frame, and "the host sent an HEVC frame on an H.264 stream" (or the reverse).
  std::expected<std::optional<proto::Bytes>, std::string> add(proto::ByteView payload);

  std::uint64_t frames_written() const { return written_; }
  std::uint64_t key_frames_written() const { return key_frames_; }
  std::uint64_t frames_left_out() const { return left_out_; }  // before the first key frame
  std::uint64_t bytes_written() const { return bytes_; }

 private:
  bool h264_;
  std::uint64_t written_ = 0;
  std::uint64_t key_frames_ = 0;
  std::uint64_t left_out_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace pellux::client
