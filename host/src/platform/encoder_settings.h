// The settings a stream's encoder is opened with, fixed for the life of the stream, and the
// bitrate rule of a later change.
//
// Windows hands these to the Media Foundation transform (MF_MT_AVG_BITRATE,
// CODECAPI_AVEncCommonMeanBitRate, MF_MT_MPEG2_PROFILE, MF_MT_FRAME_SIZE / _RATE); Linux to
// the libavcodec context (bit_rate with rc_max_rate and rc_buffer_size, profile, width,
// height, time_base 1/F).
//
// Threads: value types and pure functions.
#pragma once

#include <cstdint>

#include "platform/encoded_size.h"

namespace pellux::host::platform {

inline constexpr std::uint64_t kMinEncoderBitrateKbps = 1000;
inline constexpr std::uint32_t kH264HighProfile = 100;
inline constexpr std::uint32_t kHevcMainProfile = 1;  // Main: 8-bit 4:2:0

// The encoder's target in bits per second: max(kbps, 1000) × 1000, at open and on every
// change. A 500 kbps request therefore runs the encoder at 1000000 bit/s, while the
// congestion budget (capture_pacing.h) keeps using the 500 kbps target itself. Saturated at
// 4294967295, the largest value the encoder's 32-bit setting takes.
std::uint32_t encoder_bitrate_bps(std::uint64_t kbps);

// 100 (H.264 High) or 1 (HEVC Main).
constexpr std::uint32_t encoder_profile(bool h264) {
  return h264 ? kH264HighProfile : kHevcMainProfile;
}

struct EncoderSettings {
  bool h264 = false;
  PixelSize size;         // E
  std::uint32_t fps = 0;  // F, already 10..120
  std::uint32_t bitrate_bps = 0;
  std::uint32_t profile = 0;
  bool operator==(const EncoderSettings&) const = default;
};

EncoderSettings encoder_settings_for(bool h264, PixelSize encoded, std::uint32_t fps,
                                     std::uint64_t bitrate_kbps);

}  // namespace pellux::host::platform
