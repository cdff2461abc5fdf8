/*
 * Converts clock instants and frame rates to whole time units, dropping fractions.
 */
#include "platform/media_time.h"

namespace pellux::host::platform {

std::uint64_t frame_timestamp_us(MediaTime stream_start, MediaTime now) {
  // Tested before the cast, which would turn a negative difference into a huge unsigned value.
  if (now <= stream_start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(now - stream_start).count());
}

std::int64_t sample_time_100ns(MediaTime stream_start, MediaTime now) {
  if (now <= stream_start) return 0;
  return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
             now - stream_start)
      .count();
}

std::int64_t sample_duration_100ns(std::uint32_t fps) {
  if (fps == 0) return 0;
  // 60 frames per second give 166666.
  return 10'000'000 / static_cast<std::int64_t>(fps);
}

}  // namespace pellux::host::platform
