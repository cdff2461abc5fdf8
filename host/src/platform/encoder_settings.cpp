#include "platform/encoder_settings.h"

#include <algorithm>
#include <limits>

namespace pellux::host::platform {

std::uint32_t encoder_bitrate_bps(std::uint64_t kbps) {
  constexpr std::uint64_t kMaxBps = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t floored = std::max(kbps, kMinEncoderBitrateKbps);
  // Compare before multiplying: kbps × 1000 may not fit in 64 bits either.
  if (floored > kMaxBps / 1000) return static_cast<std::uint32_t>(kMaxBps);
  return static_cast<std::uint32_t>(floored * 1000);
}

EncoderSettings encoder_settings_for(bool h264, PixelSize encoded, std::uint32_t fps,
                                     std::uint64_t bitrate_kbps) {
  return {h264, encoded, fps, encoder_bitrate_bps(bitrate_kbps), encoder_profile(h264)};
}

}  // namespace pellux::host::platform
