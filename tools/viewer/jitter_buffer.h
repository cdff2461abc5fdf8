// The audio jitter buffer between the network and the sound card: packets of interleaved
// 16-bit samples go in as they arrive, the audio device pulls fixed blocks out.
//
// Playback starts once `target` frames are buffered, so the usual unevenness of arrival is
// absorbed; when the buffer runs dry the device gets silence and playback waits for `target`
// frames again (one underrun counted) instead of stuttering on every late packet. When more
// than `limit` frames pile up (the sound card's clock is slower than the host's, or a burst
// after a stall) the oldest are dropped down to `target`, so the delay cannot grow.
//
// Pure; the caller serialises access (the network thread pushes, SDL's audio thread pulls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

namespace pellux::viewer {

class JitterBuffer {
 public:
  // Sizes in frames (one sample per channel).
  JitterBuffer(std::size_t channels, std::size_t target, std::size_t limit);

  void push(std::span<const std::int16_t> samples);
  // Fills `out` (whole frames) with buffered samples, and with silence where none are ready.
  void pull(std::span<std::int16_t> out);
  void clear();

  std::size_t buffered_frames() const { return samples_.size() / channels_; }
  bool playing() const { return playing_; }
  std::uint64_t underruns() const { return underruns_; }
  std::uint64_t dropped_frames() const { return dropped_; }

 private:
  std::size_t channels_;
  std::size_t target_;
  std::size_t limit_;
  std::deque<std::int16_t> samples_;
  bool playing_ = false;
  std::uint64_t underruns_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace pellux::viewer
