/*
 * Checks the two steps from a client's request to the settings of a stream. stream_params_from
 * takes the request over as it is, even 2732 × 2048 for H.264, and clamp_stream then brings size
 * and frame rate into the range for the codec.
 */
#include "platform/stream_params.h"

#include <gtest/gtest.h>

namespace pellux::host::platform {
namespace {

// H.264 is capped at 1920 × 1200, each side on its own and without keeping the aspect ratio: 1280
// × 1201 becomes 1280 × 1200. Odd sizes such as 1919 × 1199 pass unchanged.
TEST(ClampStream, H264CapsTheMaximumHevcKeepsIt) {
  struct Case {
    bool h264;
    std::int64_t w, h;
    std::int64_t want_w, want_h;
  };
  const Case cases[] = {
      {true, 3840, 2160, 1920, 1200},  {false, 3840, 2160, 3840, 2160},
      {true, 1919, 1199, 1919, 1199},  {true, 1920, 1200, 1920, 1200},
      {true, 1921, 1080, 1920, 1080},  {true, 1280, 1201, 1280, 1200},
  };
  for (const Case& c : cases) {
    StreamParams p;
    p.h264 = c.h264;
    p.max_width = c.w;
    p.max_height = c.h;
    p.fps = 60;
    const ClampedStream got = clamp_stream(p);
    EXPECT_EQ(got.max_width, c.want_w) << c.w << "x" << c.h << " h264=" << c.h264;
    EXPECT_EQ(got.max_height, c.want_h) << c.w << "x" << c.h << " h264=" << c.h264;
  }
}

TEST(ClampStream, FrameRateIntoTenToHundredTwenty) {
  // The rows sit on and next to both limits. -5 must end at 10: converted to unsigned before
  // clamping, it would be huge and end at 120.
  const std::pair<std::int64_t, std::uint32_t> cases[] = {
      {-5, 10}, {0, 10}, {5, 10}, {10, 10}, {11, 11}, {60, 60}, {120, 120}, {121, 120}, {240, 120}};
  for (auto [fps, want] : cases) {
    for (bool h264 : {true, false}) {
      StreamParams p;
      p.h264 = h264;
      p.fps = fps;
      EXPECT_EQ(clamp_stream(p).fps, want) << fps;
    }
  }
}

TEST(StreamParamsFrom, TakesTheRequestAndTheInitialTarget) {
  proto::StreamConfig c;
  c.max_width = 2732;
  c.max_height = 2048;
  c.fps = 60;
  c.bitrate_kbps = 8000;
  c.codec = proto::Codec::H264;
  c.adaptive_bitrate = true;
  c.audio = true;
  c.start_bitrate_kbps = 3000;
  c.virtual_display = proto::VirtualDisplayRequest{1180, 820, "iPad"};
  c.display_id = 256;
  // The second argument is the initial target and wins over the 8000 kbit/s in the request.
  const StreamParams p = stream_params_from(c, 3000);
  EXPECT_EQ(p.display_id, std::optional<DisplayId>(256));
  EXPECT_EQ(p.max_width, 2732);
  EXPECT_EQ(p.max_height, 2048);
  EXPECT_EQ(p.fps, 60);
  EXPECT_EQ(p.bitrate_kbps, 3000u);
  EXPECT_TRUE(p.h264);
  EXPECT_TRUE(p.audio);
  EXPECT_TRUE(p.adaptive_bitrate);
  EXPECT_EQ(p.start_bitrate_kbps, std::optional<std::int64_t>(3000));
  EXPECT_EQ(p.virtual_display, c.virtual_display);

  c.codec = proto::Codec::Hevc;
  EXPECT_FALSE(stream_params_from(c, 8000).h264);
}

}  // namespace
}  // namespace pellux::host::platform
