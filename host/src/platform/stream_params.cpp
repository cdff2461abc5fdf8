/*
 * Copies a client's stream request into start parameters and applies the size and frame rate
 * limits. The initial bitrate comes from the caller; the request's own start bitrate travels
 * beside it.
 */
#include "platform/stream_params.h"

#include <algorithm>

namespace pellux::host::platform {

StreamParams stream_params_from(const proto::StreamConfig& config,
                                std::uint64_t initial_bitrate_kbps) {
  StreamParams p;
  p.display_id = config.display_id;
  p.max_width = config.max_width;
  p.max_height = config.max_height;
  p.fps = config.fps;
  p.bitrate_kbps = initial_bitrate_kbps;
  p.h264 = config.codec == proto::Codec::H264;
  p.audio = config.audio;
  p.adaptive_bitrate = config.adaptive_bitrate;
  p.start_bitrate_kbps = config.start_bitrate_kbps;
  p.virtual_display = config.virtual_display;
  return p;
}

ClampedStream clamp_stream(const StreamParams& params) {
  ClampedStream c;
  c.max_width = params.max_width;
  c.max_height = params.max_height;
  if (params.h264) {
    // Each side is capped by itself: 3840 × 1080 becomes 1920 × 1080.
    c.max_width = std::min(c.max_width, kH264MaxWidth);
    c.max_height = std::min(c.max_height, kH264MaxHeight);
  }
  // Clamping before narrowing turns -1 into 10; narrowing first would make it a huge rate.
  c.fps = static_cast<std::uint32_t>(std::clamp(params.fps, kMinStreamFps, kMaxStreamFps));
  return c;
}

}  // namespace pellux::host::platform
