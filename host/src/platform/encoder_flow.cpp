#include "platform/encoder_flow.h"

#include <fmt/format.h>

namespace pellux::host::platform {

void on_need_input(EncoderFlow& flow) { ++flow.need_input; }

void on_input_accepted(EncoderFlow& flow, MediaTime now) {
  if (flow.need_input > 0) --flow.need_input;
  ++flow.in_flight;
  flow.last_input = now;
}

std::chrono::nanoseconds on_output_handled(EncoderFlow& flow, MediaTime now) {
  if (flow.in_flight > 0) --flow.in_flight;
  if (!flow.last_input || now < *flow.last_input) return std::chrono::nanoseconds{0};
  return now - *flow.last_input;
}

std::optional<std::string> check_encoder_stall(EncoderFlow& flow, MediaTime now) {
  if (flow.in_flight == 0 || !flow.last_input) return std::nullopt;
  if (now - *flow.last_input <= kEncoderStallLimit) return std::nullopt;
  const std::uint32_t dropped = flow.in_flight;
  flow.in_flight = 0;
  return fmt::format("encoder produced no output for 1 s ({} in flight), resetting", dropped);
}

}  // namespace pellux::host::platform
