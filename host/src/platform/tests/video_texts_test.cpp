#include "platform/video_texts.h"

#include <gtest/gtest.h>

namespace pellux::host::platform {
namespace {

TEST(VideoTexts, StartedLineNamesBothSizesTheRateAndTheCodec) {
  EXPECT_EQ(video_started_log({2560, 1440}, {1920, 1080}, 60, true),
            "video 2560x1440 -> 1920x1080 @60 H264");
  EXPECT_EQ(video_started_log({1366, 768}, {1366, 768}, 120, false),
            "video 1366x768 -> 1366x768 @120 Hevc");
}

}  // namespace
}  // namespace pellux::host::platform
