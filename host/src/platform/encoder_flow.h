// The encoder's flow counters in the video loop, and the stall guard.
//
// An asynchronous encoder (a Media Foundation transform; on Linux the libavcodec
// send/receive pair played the same way) asks for input and hands back output on its own
// schedule. The loop keeps two counts so that it never feeds more than the encoder asked
// for and never has more than two frames inside it:
//   need_input: requests (METransformNeedInput) not yet answered by an accepted input;
//   in_flight:  inputs accepted minus outputs collected, never below 0.
// A libavcodec backend counts one request after opening and one after each packet it
// receives, so the same pacing applies.
//
// Threads: plain values, owned by the pipeline thread "vc-video".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/media_time.h"

namespace pellux::host::platform {

struct EncoderFlow {
  std::uint32_t need_input = 0;
  std::uint32_t in_flight = 0;
  std::optional<MediaTime> last_input;  // the instant of the last accepted input
  bool operator==(const EncoderFlow&) const = default;
};

// The encoder asked for one more input.
void on_need_input(EncoderFlow& flow);

// The encoder accepted an input at `now` (ProcessInput / avcodec_send_frame succeeded).
void on_input_accepted(EncoderFlow& flow, MediaTime now);

// One output event was handled without a fatal error, whether or not it produced a frame
// (a stream change or "need more input" counts too): in_flight − 1, not below 0. Returns
// the time since the last input, which the statistics add to their latency sum (zero when
// there was none).
std::chrono::nanoseconds on_output_handled(EncoderFlow& flow, MediaTime now);

// An encoder that holds frames longer than this without any output is treated as stalled.
inline constexpr std::chrono::seconds kEncoderStallLimit{1};

// The stall guard, checked once per pass after the events are drained: when frames are in
// flight and more than one second has passed since the last input, in_flight is set to 0 so
// that the loop may submit again (the encoder itself stays), and the log line
// "encoder produced no output for 1 s ({} in flight), resetting" is returned with the count
// that was dropped. Nothing otherwise.
std::optional<std::string> check_encoder_stall(EncoderFlow& flow, MediaTime now);

}  // namespace pellux::host::platform
