// The video loop's statistics line, logged every five seconds while a stream runs.
//
// The window starts at the stream start instant. The backend counts each copied desktop
// image (count_capture) and each handled encoder output with its latency (count_output,
// from on_output_handled), and calls poll once per pass with the pipeline counters of
// StreamShared, the outgoing queue's byte counter and the current target.
//
// Threads: a value type owned by the pipeline thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/media_time.h"
#include "platform/stream_shared.h"

namespace pellux::host::platform {

inline constexpr std::chrono::seconds kVideoStatsPeriod{5};

class VideoStatsWindow {
 public:
  VideoStatsWindow(MediaTime start, PipelineCounters at_start)
      : start_(start), at_start_(at_start) {}

  void count_capture() { ++captures_; }
  void count_output(std::chrono::nanoseconds latency) {
    ++outputs_;
    latency_sum_ += latency;
  }

  // When at least 5 s have passed since the window started, the line
  // "video: {:.1} fps encoded, {:.1} fps output, {} congestion skips, {} captures,
  //  encode {:.1} ms avg, {} KB pending, {} kbps target"
  // (one decimal each) with: frames encoded in the window and outputs, each per second of
  // the window; congestion skips in the window; captures in the window; the latency sum over
  // the outputs (0 without outputs); the queued bytes / 1024; the target. A new window then
  // starts at `now` with these counters as its baseline. Nothing before that.
  std::optional<std::string> poll(MediaTime now, const PipelineCounters& counters,
                                  std::uint64_t queued_bytes, std::uint64_t target_kbps);

 private:
  MediaTime start_;
  PipelineCounters at_start_;
  std::uint64_t captures_ = 0;
  std::uint64_t outputs_ = 0;
  std::chrono::nanoseconds latency_sum_{0};
};

}  // namespace pellux::host::platform
