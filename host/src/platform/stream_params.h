// What a stream start is asked for, and the clamps it applies before the pipeline sees it.
//
// The session fills StreamParams from the client's StreamConfig and its own initial bitrate
// target (streaming control); the start clamps the maximum size for H.264 and the frame
// rate, and passes everything else through unchanged.
//
// Threads: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>

#include "msg/records.h"
#include "platform/display_geometry.h"

namespace pellux::host::platform {

struct StreamParams {
  std::optional<DisplayId> display_id;  // the main display (then the first) when absent
  std::int64_t max_width = 0;
  std::int64_t max_height = 0;
  std::int64_t fps = 0;             // clamped to kMinStreamFps..kMaxStreamFps by the start
  std::uint64_t bitrate_kbps = 0;   // the initial target, StreamShared's first bitrate
  bool h264 = false;                // false: HEVC
  bool audio = false;
  // Passed through unchanged.
  bool adaptive_bitrate = false;
  std::optional<std::int64_t> start_bitrate_kbps;
  std::optional<proto::VirtualDisplayRequest> virtual_display;
  bool operator==(const StreamParams&) const = default;
};

// The request as the client sent it, with the session's initial bitrate target.
StreamParams stream_params_from(const proto::StreamConfig& config,
                                std::uint64_t initial_bitrate_kbps);

inline constexpr std::int64_t kMinStreamFps = 10;
inline constexpr std::int64_t kMaxStreamFps = 120;
// The largest H.264 stream; an HEVC stream keeps whatever maximum the client asked for.
inline constexpr std::int64_t kH264MaxWidth = 1920;
inline constexpr std::int64_t kH264MaxHeight = 1200;

struct ClampedStream {
  std::int64_t max_width = 0;
  std::int64_t max_height = 0;
  std::uint32_t fps = 0;
  bool operator==(const ClampedStream&) const = default;
};

// H.264: a maximum width above 1919 becomes 1920, a maximum height above 1199 becomes 1200;
// HEVC keeps the requested maximum. The frame rate becomes 10 below 11 and 120 above 120.
ClampedStream clamp_stream(const StreamParams& params);

}  // namespace pellux::host::platform
