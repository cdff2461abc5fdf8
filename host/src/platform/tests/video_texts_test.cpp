#include "platform/video_texts.h"

#include <gtest/gtest.h>

#include "i18n/tr.h"

namespace pellux::host::platform {
namespace {

TEST(VideoTexts, StartedLineNamesBothSizesTheRateAndTheCodec) {
  EXPECT_EQ(video_started_log({2560, 1440}, {1920, 1080}, 60, true),
            "video 2560x1440 -> 1920x1080 @60 H264");
  EXPECT_EQ(video_started_log({1366, 768}, {1366, 768}, 120, false),
            "video 1366x768 -> 1366x768 @120 Hevc");
}

// The client shows the text and may act on the code; the error is the pipeline's own.
TEST(VideoTexts, CaptureStoppedStatusCarriesTheCodeAndTheLocalisedText) {
  const proto::StatusReply reply = capture_stopped_status("encode: Invalid argument");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.code, "capture_stopped");
  EXPECT_EQ(reply.message, i18n::tr(msg::kStreamingStopped, {"encode: Invalid argument"}));
  EXPECT_NE(reply.message->find("encode: Invalid argument"), std::string::npos);
}

}  // namespace
}  // namespace pellux::host::platform
