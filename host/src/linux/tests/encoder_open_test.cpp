// How the encoder is chosen and what a failed choice says.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <optional>
#include <string>
#include <vector>

#include "i18n/tr.h"
#include "linux/encoder.h"
#include "linux/encoder_libav.h"

namespace pellux::host::linux_desktop {
namespace {

const std::vector<EncoderCandidate> kX264 = {{"libx264", ""}};

EncoderSettings settings(VideoCodec codec, int width, int height) {
  EncoderSettings s;
  s.codec = codec;
  s.width = width;
  s.height = height;
  s.fps = 30;
  s.bitrate_kbps = 2000;
  return s;
}

// The localised "The hardware encoder couldn’t start: {}" up to its placeholder.
std::string start_failed_prefix() { return i18n::tr(msg::kEncoderStartFailed, {""}); }

// The reason after the prefix, or nothing when `error` is not a start failure.
std::optional<std::string> start_failure_reason(const std::string& error) {
  const std::string prefix = start_failed_prefix();
  if (!error.starts_with(prefix)) return std::nullopt;
  return error.substr(prefix.size());
}

// Candidates that this libavcodec lacks do not count: with none left, the error is the one that
// tells the user to look at the graphics driver.
TEST(EncoderOpenTest, NoKnownEncoderMeansNoHardwareEncoderFound) {
  const std::vector<std::vector<EncoderCandidate>> lists = {
      {},
      {{"no_such_encoder", ""}},
      {{"no_such_vaapi_encoder", "/dev/dri/renderD128"}, {"no_such_encoder", ""}},
  };
  for (const auto& candidates : lists) {
    const auto encoder = Encoder::open(settings(VideoCodec::kH264, 640, 360), candidates);
    ASSERT_FALSE(encoder.has_value());
    EXPECT_EQ(encoder.error(), i18n::tr(msg::kNoHardwareEncoder));
  }
}

// Sizes the encoders refuse: the start error carries the library's own reason, not just a bare
// error code.
TEST(EncoderOpenTest, AnUnsupportedSizeGivesTheStartFailureWithTheLibrarysReason) {
  struct Case {
    const char* encoder;
    VideoCodec codec;
    int width;
    int height;
  };
  const Case cases[] = {
      {"libx264", VideoCodec::kH264, 641, 361},
      {"libx265", VideoCodec::kHevc, 641, 361},
      {"libx264", VideoCodec::kH264, 0, 0},
      {"libx264", VideoCodec::kH264, 1 << 16, 1 << 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.encoder << " " << c.width << "x" << c.height);
    const std::vector<EncoderCandidate> candidates = {{c.encoder, ""}};
    const auto encoder = Encoder::open(settings(c.codec, c.width, c.height), candidates);
    ASSERT_FALSE(encoder.has_value());
    const auto reason = start_failure_reason(encoder.error());
    ASSERT_TRUE(reason.has_value()) << encoder.error();
    EXPECT_TRUE(reason->starts_with("open: ")) << *reason;
    EXPECT_GT(reason->size(), std::string("open: ").size());
  }
  // x264 only says why in its log; the capture brings that line into the error.
  const auto odd = Encoder::open(settings(VideoCodec::kH264, 641, 361), kX264);
  ASSERT_FALSE(odd.has_value());
  EXPECT_NE(start_failure_reason(odd.error()), "open: " + av_error_text(AVERROR_EXTERNAL));
}

// A render node that does not answer is a rejected candidate: the software encoder after it
// still starts, and alone it gives the start failure with the device step named.
TEST(EncoderOpenTest, AMissingRenderNodeFallsBackToSoftware) {
  const EncoderSettings h264 = settings(VideoCodec::kH264, 640, 360);
  const std::vector<EncoderCandidate> with_fallback = {{"h264_vaapi", "/dev/dri/renderD999"},
                                                       {"libx264", ""}};
  const auto encoder = Encoder::open(h264, with_fallback);
  ASSERT_TRUE(encoder.has_value()) << encoder.error();
  EXPECT_EQ(encoder->name(), "libx264");
  EXPECT_EQ(encoder->input_format(), AV_PIX_FMT_YUV420P);

  const std::vector<EncoderCandidate> alone = {{"h264_vaapi", "/dev/dri/renderD999"}};
  const auto failed = Encoder::open(h264, alone);
  ASSERT_FALSE(failed.has_value());
  const auto reason = start_failure_reason(failed.error());
  ASSERT_TRUE(reason.has_value()) << failed.error();
  EXPECT_TRUE(reason->starts_with("hardware device: ")) << *reason;
}

// libx264 asks for huge pages for buffers it writes only in part, each of which would then be
// 2 MiB resident: once it is open, the process has them turned off.
TEST(EncoderOpenTest, Libx264RunsWithoutTransparentHugePages) {
  const auto encoder = Encoder::open(settings(VideoCodec::kH264, 640, 360), kX264);
  ASSERT_TRUE(encoder.has_value()) << encoder.error();
  EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 1);
}

// A picture that does not match the encoder is refused instead of being read out of bounds.
TEST(EncoderOpenTest, APictureOfAnotherSizeOrFormatIsRefused) {
  auto encoder = Encoder::open(settings(VideoCodec::kH264, 640, 360), kX264);
  ASSERT_TRUE(encoder.has_value()) << encoder.error();
  struct Case {
    int width;
    int height;
    AVPixelFormat format;
  };
  for (const Case& c : {Case{320, 180, AV_PIX_FMT_NV12}, Case{640, 360, AV_PIX_FMT_NV12}}) {
    FramePtr picture(av_frame_alloc());
    picture->width = c.width;
    picture->height = c.height;
    picture->format = c.format;
    ASSERT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
    const auto packets = encoder->encode(*picture, false);
    ASSERT_FALSE(packets.has_value());
    EXPECT_TRUE(packets.error().starts_with("encode: ")) << packets.error();
  }
}

}  // namespace
}  // namespace pellux::host::linux_desktop
