// StreamShared: the record a running stream's handle (VideoStream, on the session's
// threads) shares with its pipeline thread "vc-video".
//
// The handle side writes the three flags with atomic exchanges; the pipeline reads and
// clears the key-frame and bitrate flags with atomic exchanges, once per pass of its loop,
// and only reads the stop flag (a stop is never taken back). The bitrate value is stored
// before its flag is set, so a pipeline that takes the flag reads that value or a later
// one. The counters are atomic adds by the pipeline.
//
// Initial state: the bitrate is the requested one, both counters are 0, stop is clear, the
// key-frame request is set (the first encoded frame is a key frame) and bitrate-changed is
// clear.
//
// Threads: every member may be called from any thread. Lifetime: shared by the handle and
// the pipeline thread (std::shared_ptr); the last of them frees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace pellux::host::platform {

struct PipelineCounters {
  std::uint64_t frames_encoded = 0;
  std::uint64_t congestion_skips = 0;
  bool operator==(const PipelineCounters&) const = default;
};

class StreamShared {
 public:
  explicit StreamShared(std::uint64_t bitrate_kbps) : target_bitrate_kbps_(bitrate_kbps) {}
  StreamShared(const StreamShared&) = delete;
  StreamShared& operator=(const StreamShared&) = delete;

  // ---- the handle's side
  void request_stop() { stop_.exchange(1); }
  void request_key_frame() { key_frame_requested_.exchange(1); }
  // Stores the new target, then sets the bitrate-changed flag.
  void set_bitrate(std::uint64_t kbps) {
    target_bitrate_kbps_.store(kbps);
    bitrate_changed_.exchange(1);
  }
  PipelineCounters counters() const { return {frames_encoded_.load(), congestion_skips_.load()}; }

  // ---- the pipeline's side
  bool stop_requested() const { return stop_.load() != 0; }
  // True once per request (read and cleared).
  bool take_key_frame_request() { return key_frame_requested_.exchange(0) != 0; }
  // Whether a request waits, without clearing it (the pacing looks before it takes).
  bool key_frame_requested() const { return key_frame_requested_.load() != 0; }
  // The new target when one was set since the last call (the flag is read and cleared).
  std::optional<std::uint64_t> take_bitrate_change() {
    if (bitrate_changed_.exchange(0) == 0) return std::nullopt;
    return target_bitrate_kbps_.load();
  }
  std::uint64_t target_bitrate_kbps() const { return target_bitrate_kbps_.load(); }
  void count_encoded() { frames_encoded_.fetch_add(1); }
  void count_congestion_skip() { congestion_skips_.fetch_add(1); }

 private:
  std::atomic<std::uint64_t> target_bitrate_kbps_;
  std::atomic<std::uint64_t> frames_encoded_{0};
  std::atomic<std::uint64_t> congestion_skips_{0};
  std::atomic<std::uint8_t> stop_{0};
  std::atomic<std::uint8_t> key_frame_requested_{1};
  std::atomic<std::uint8_t> bitrate_changed_{0};
};

}  // namespace pellux::host::platform
