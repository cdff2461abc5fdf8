/*
 * Queues interleaved samples and switches between playing and refilling: push can start playback,
 * and a pull that runs short stops it.
 */
#include "jitter_buffer.h"

#include <algorithm>

namespace pellux::viewer {

// Raises zero sizes to 1, which keeps the divisions by channels_ valid, and lifts limit to at
// least target.
JitterBuffer::JitterBuffer(std::size_t channels, std::size_t target, std::size_t limit)
    : channels_(std::max<std::size_t>(1, channels)),
      target_(std::max<std::size_t>(1, target)),
      limit_(std::max(limit, std::max<std::size_t>(1, target))) {}

void JitterBuffer::push(std::span<const std::int16_t> samples) {
  // A torn frame at the end would shift the channels of everything after it.
  const std::size_t whole = samples.size() - samples.size() % channels_;
  samples_.insert(samples_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(whole));
  if (buffered_frames() > limit_) {
    // With target 1920 and limit 9600, a fill of 9700 frames drops the oldest 7780.
    const std::size_t drop = buffered_frames() - target_;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop * channels_));
    dropped_ += drop;
  }
  if (!playing_ && buffered_frames() >= target_) playing_ = true;
}

void JitterBuffer::pull(std::span<std::int16_t> out) {
  std::size_t filled = 0;
  if (playing_) {
    filled = std::min(out.size(), samples_.size());
    std::copy_n(samples_.begin(), filled, out.begin());
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(filled));
    // Counted once per dry spell, as later pulls skip this block until push restarts playback.
    if (filled < out.size()) {
      playing_ = false;
      ++underruns_;
    }
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(filled), out.end(), std::int16_t{0});
}

// The underrun and drop counters keep their totals.
void JitterBuffer::clear() {
  samples_.clear();
  playing_ = false;
}

}  // namespace pellux::viewer
