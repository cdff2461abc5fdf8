#include "platform/capture_recovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pellux::host::platform {
namespace {

TEST(CaptureRecovery, TakesOnlyASourceOfTheStartSize) {
  const CaptureRecovery recovery(PixelSize{2560, 1440});
  EXPECT_TRUE(recovery.accepts({2560, 1440}));
  EXPECT_FALSE(recovery.accepts({1920, 1080}));  // a mode change to another size pauses
  EXPECT_FALSE(recovery.accepts({2560, 1600}));  // same width is not enough
  EXPECT_FALSE(recovery.accepts({1440, 2560}));  // nor a rotated desktop
}

// A loss that lasts many 200-ms retries logs one line when it starts and one when the
// source is back; a second loss after that logs again.
TEST(CaptureRecovery, OneLinePerLossAndOnePerResume) {
  CaptureRecovery recovery(PixelSize{1280, 720});
  EXPECT_EQ(recovery.on_resumed(), std::nullopt) << "the first source is no resumption";
  EXPECT_EQ(
      recovery.on_lost("access lost"),
      std::optional<std::string>("video: capture lost (access lost); waiting for the display"));
  for (int retry = 0; retry < 50; ++retry) {
    EXPECT_EQ(recovery.on_lost("DuplicateOutput failed"), std::nullopt) << retry;
  }
  EXPECT_TRUE(recovery.lost());
  EXPECT_EQ(recovery.on_resumed(), std::optional<std::string>("video: capture resumed"));
  EXPECT_EQ(recovery.on_resumed(), std::nullopt);
  EXPECT_FALSE(recovery.lost());
  EXPECT_EQ(
      recovery.on_lost("mode changed"),
      std::optional<std::string>("video: capture lost (mode changed); waiting for the display"));
}

}  // namespace
}  // namespace pellux::host::platform
