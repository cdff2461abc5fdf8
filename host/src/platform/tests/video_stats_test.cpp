#include "platform/video_stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace pellux::host::platform {
namespace {

using namespace std::chrono_literals;

const MediaTime kT0 = MediaTime{} + 100s;

TEST(VideoStatsWindow, LineEveryFiveSecondsWithOneDecimalThenANewWindow) {
  VideoStatsWindow w(kT0, {100, 7});
  for (int i = 0; i < 3; ++i) w.count_capture();
  w.count_output(4ms);
  w.count_output(5ms);
  w.count_output(6500us);

  EXPECT_EQ(w.poll(kT0 + 4999ms, {400, 19}, 2047, 6000), std::nullopt);
  EXPECT_EQ(w.poll(kT0 + 5s, {400, 19}, 2047, 6000),
            "video: 60.0 fps encoded, 0.6 fps output, 12 congestion skips, 3 captures, "
            "encode 5.2 ms avg, 1 KB pending, 6000 kbps target");

  // The second window starts at the first line's instant with its counters as baseline.
  EXPECT_EQ(w.poll(kT0 + 9s, {475, 19}, 0, 6000), std::nullopt);
  EXPECT_EQ(w.poll(kT0 + 12500ms, {475, 19}, 5 * 1024 * 1024, 2500),
            "video: 10.0 fps encoded, 0.0 fps output, 0 congestion skips, 0 captures, "
            "encode 0.0 ms avg, 5120 KB pending, 2500 kbps target");
}

}  // namespace
}  // namespace pellux::host::platform
