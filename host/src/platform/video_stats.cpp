#include "platform/video_stats.h"

#include <fmt/format.h>

namespace pellux::host::platform {

std::optional<std::string> VideoStatsWindow::poll(MediaTime now, const PipelineCounters& counters,
                                                  std::uint64_t queued_bytes,
                                                  std::uint64_t target_kbps) {
  if (now - start_ < kVideoStatsPeriod) return std::nullopt;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const std::uint64_t encoded = counters.frames_encoded - at_start_.frames_encoded;
  const std::uint64_t skips = counters.congestion_skips - at_start_.congestion_skips;
  const double latency_ms = outputs_ == 0
                                ? 0.0
                                : std::chrono::duration<double, std::milli>(latency_sum_).count() /
                                      static_cast<double>(outputs_);
  // "{:.1f}", not "{:.1}": fmt's bare precision is the general format (6e+01), and the line
  // shows one decimal.
  std::string line = fmt::format(
      "video: {:.1f} fps encoded, {:.1f} fps output, {} congestion skips, {} captures, "
      "encode {:.1f} ms avg, {} KB pending, {} kbps target",
      static_cast<double>(encoded) / seconds, static_cast<double>(outputs_) / seconds, skips,
      captures_, latency_ms, queued_bytes / 1024, target_kbps);
  start_ = now;
  at_start_ = counters;
  captures_ = 0;
  outputs_ = 0;
  latency_sum_ = std::chrono::nanoseconds{0};
  return line;
}

}  // namespace pellux::host::platform
