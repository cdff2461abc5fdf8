/*
 * Exercises the bookkeeping around an asynchronous encoder: the inputs it asked for, the inputs
 * still inside it and the time of the last input. Accepting an input moves one from the first
 * count to the second, handling an output takes one off and returns the latency, and the stall
 * check clears the second count when output stays away too long.
 */
#include "platform/encoder_flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace pellux::host::platform {
namespace {

using namespace std::chrono_literals;

// Differs from a default MediaTime, so a stored input time can be told from one never set.
const MediaTime kT0 = MediaTime{} + 100s;

TEST(EncoderFlow, CountsNeverGoBelowZero) {
  EncoderFlow flow;
  on_input_accepted(flow, kT0);  // an input the encoder did not ask for (a stalled count)
  EXPECT_EQ(flow, (EncoderFlow{0, 1, kT0}));
  // Latency runs from the last accepted input, so the later output below also measures from kT0.
  EXPECT_EQ(on_output_handled(flow, kT0 + 7ms), 7ms);
  EXPECT_EQ(on_output_handled(flow, kT0 + 9ms), 9ms) << "a late output after a reset";
  EXPECT_EQ(flow.in_flight, 0u);
  EncoderFlow fresh;
  EXPECT_EQ(on_output_handled(fresh, kT0), 0ns) << "no input yet: no latency";
}

TEST(EncoderFlow, StallGuardResetsTheInFlightCountAfterMoreThanOneSecond) {
  struct Case {
    std::uint32_t in_flight;
    std::chrono::nanoseconds since_input;
    std::optional<std::string> line;
    std::uint32_t in_flight_after;
  };
  const Case cases[] = {
      {2, 1s, std::nullopt, 2},  // exactly one second is not more than one second
      {2, 1s + 1ns, "encoder produced no output for 1 s (2 in flight), resetting", 0},
      {1, 5s, "encoder produced no output for 1 s (1 in flight), resetting", 0},
      {0, 5s, std::nullopt, 0},  // nothing in flight: nothing to wait for
  };
  for (const Case& c : cases) {
    EncoderFlow flow{1, c.in_flight, kT0};
    EXPECT_EQ(check_encoder_stall(flow, kT0 + c.since_input), c.line) << c.in_flight;
    EXPECT_EQ(flow.in_flight, c.in_flight_after);
    EXPECT_EQ(flow.need_input, 1u) << "the guard leaves the requests alone";
  }
  // The first check sets in_flight to 0, and with nothing in flight the second one stays silent.
  EncoderFlow flow{0, 2, kT0};
  ASSERT_TRUE(check_encoder_stall(flow, kT0 + 2s));
  EXPECT_EQ(check_encoder_stall(flow, kT0 + 3s), std::nullopt) << "logged once per stall";
}

}  // namespace
}  // namespace pellux::host::platform
