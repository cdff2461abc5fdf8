// The clock of the media pipelines ("vc-video", "vc-audio") and the stream-relative times
// that the encoder and the VideoFrame record carry.
//
// Every rule of the pipelines takes the current instant as an argument instead of reading a
// clock, so tests replay recorded timelines with made-up instants. A backend reads
// MediaClock::now() once per step and hands the value on.
//
// Threads: types and pure functions.
#pragma once

#include <chrono>
#include <cstdint>

namespace pellux::host::platform {

// Monotonic: pacing and statistics must not jump when the wall clock is set.
using MediaClock = std::chrono::steady_clock;
using MediaTime = MediaClock::time_point;

// The VideoFrame timestamp: whole microseconds since the stream start instant (taken right
// after the encoder is ready). 0 for an instant before it, which a monotonic clock never
// gives but a caller's bookkeeping might.
std::uint64_t frame_timestamp_us(MediaTime stream_start, MediaTime now);

// The encoder's sample time: 100-ns units since the stream start instant (0 before it).
std::int64_t sample_time_100ns(MediaTime stream_start, MediaTime now);

// The encoder's sample duration, 10000000 / F in 100-ns units (truncated); 0 for F = 0,
// which the stream start's clamp to 10..120 rules out.
std::int64_t sample_duration_100ns(std::uint32_t fps);

}  // namespace pellux::host::platform
