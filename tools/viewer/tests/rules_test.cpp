// The viewer's pure rules: where the picture sits and what a window point means on the host,
// wheel scrolling, the audio jitter buffer, the reconnect pauses and the command line.
#include <gtest/gtest.h>

#include <vector>

#include "jitter_buffer.h"
#include "letterbox.h"
#include "options.h"
#include "reconnect.h"
#include "scroll.h"

namespace pellux::viewer {
namespace {

using namespace std::chrono_literals;

TEST(Letterbox, FitsKeepingTheAspectRatio) {
  struct Case {
    int ww, wh, pw, ph;
    Rect want;
  };
  const Case cases[] = {
      {640, 360, 640, 360, {0, 0, 640, 360}},       // same size
      {1280, 720, 640, 360, {0, 0, 1280, 720}},     // same ratio, scaled up exactly
      {800, 600, 1920, 1080, {0, 75, 800, 450}},    // bars above and below
      {1000, 400, 1600, 900, {144, 0, 711, 400}},   // bars left and right (711.1 rounds down)
      {1000, 400, 900, 1600, {387, 0, 225, 400}},   // a portrait screen
      {0, 400, 640, 360, {}},                       // a minimised window
      {640, 360, 0, 0, {}},                         // no picture yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_picture(c.ww, c.wh, c.pw, c.ph), c.want) << c.ww << "x" << c.wh << " " << c.pw << "x" << c.ph;
  }
}

TEST(Letterbox, WindowPointsBecomeHostFractions) {
  const Rect r = fit_picture(800, 600, 1920, 1080);  // {0, 75, 800, 450}
  struct Case {
    double wx, wy;
    PicturePoint want;
  };
  const Case cases[] = {
      {0, 75, {0.5 / 800, 0.5 / 450, true}},             // the first pixel's centre
      {799, 524, {799.5 / 800, 449.5 / 450, true}},      // the last one
      {400, 300, {400.5 / 800, 225.5 / 450, true}},
      {400, 10, {400.5 / 800, 0, false}},                // on the top bar: the top edge
      {-5, 590, {0, 1, false}},                          // outside, bottom left
  };
  for (const Case& c : cases) {
    const PicturePoint p = picture_point(r, c.wx, c.wy);
    EXPECT_DOUBLE_EQ(p.x, c.want.x) << c.wx << "," << c.wy;
    EXPECT_DOUBLE_EQ(p.y, c.want.y) << c.wx << "," << c.wy;
    EXPECT_EQ(p.inside, c.want.inside) << c.wx << "," << c.wy;
  }
  // A host pixel is hit by the window pixel drawn over it: 1920 / 800 = 2.4 host pixels each.
  const PicturePoint p = picture_point(r, 100, 75 + 200);
  EXPECT_EQ(static_cast<int>(p.x * 1920), 241);
  EXPECT_EQ(static_cast<int>(p.y * 1080), 481);
  const WindowPoint back = window_point(r, 0.5, 0.5);
  EXPECT_DOUBLE_EQ(back.x, 400);
  EXPECT_DOUBLE_EQ(back.y, 300);
}

TEST(Scroll, NotchesSmoothStepsAndDirection) {
  ScrollAccumulator s;
  EXPECT_FALSE(s.take().has_value());
  s.add(0, 1, false);  // one notch up: exactly one host notch
  auto up = s.take();
  ASSERT_TRUE(up.has_value());
  EXPECT_DOUBLE_EQ(up->dy, 50);
  EXPECT_DOUBLE_EQ(up->dx, 0);
  EXPECT_FALSE(s.take().has_value());  // taken once
  // Touchpad steps within one frame sum into one event; rightward is negative on the host.
  s.add(0.25, -0.1, false);
  s.add(0.25, -0.1, false);
  auto smooth = s.take();
  ASSERT_TRUE(smooth.has_value());
  EXPECT_DOUBLE_EQ(smooth->dx, -25);
  EXPECT_DOUBLE_EQ(smooth->dy, -10);
  // A flipped ("natural") report means the opposite direction.
  s.add(0, 1, true);
  EXPECT_DOUBLE_EQ(s.take()->dy, -50);
  // Steps that cancel out send nothing.
  s.add(0, 1, false);
  s.add(0, -1, false);
  EXPECT_FALSE(s.take().has_value());
}

std::vector<std::int16_t> ramp(std::int16_t from, std::size_t frames) {  // stereo
  std::vector<std::int16_t> v;
  for (std::size_t i = 0; i < frames; ++i) {
    v.push_back(static_cast<std::int16_t>(from + i));
    v.push_back(static_cast<std::int16_t>(-(from + static_cast<std::int16_t>(i))));
  }
  return v;
}

TEST(JitterBuffer, WaitsForTheTargetThenPlaysInOrder) {
  JitterBuffer b(2, 4, 10);
  std::vector<std::int16_t> out(4);
  b.push(ramp(1, 3));
  b.pull(out);  // 3 of 4 frames: still buffering, silence
  EXPECT_EQ(out, std::vector<std::int16_t>(4, 0));
  EXPECT_FALSE(b.playing());
  b.push(ramp(4, 2));
  EXPECT_TRUE(b.playing());
  b.pull(out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{1, -1, 2, -2}));
  EXPECT_EQ(b.underruns(), 0u);
}

TEST(JitterBuffer, UnderrunFillsSilenceAndRebuffers) {
  JitterBuffer b(2, 2, 10);
  b.push(ramp(1, 3));
  std::vector<std::int16_t> out(8);
  b.pull(out);  // 3 frames there, 4 asked
  EXPECT_EQ(out, (std::vector<std::int16_t>{1, -1, 2, -2, 3, -3, 0, 0}));
  EXPECT_EQ(b.underruns(), 1u);
  EXPECT_FALSE(b.playing());
  b.push(ramp(9, 1));  // below the target again: not yet
  std::vector<std::int16_t> two(2);
  b.pull(two);
  EXPECT_EQ(two, (std::vector<std::int16_t>{0, 0}));
  EXPECT_EQ(b.underruns(), 1u);  // buffering is not another underrun
}

TEST(JitterBuffer, OverflowDropsTheOldestDownToTheTarget) {
  JitterBuffer b(2, 2, 5);
  b.push(ramp(1, 6));  // 6 > 5: keep the newest 2
  EXPECT_EQ(b.buffered_frames(), 2u);
  EXPECT_EQ(b.dropped_frames(), 4u);
  std::vector<std::int16_t> out(4);
  b.pull(out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{5, -5, 6, -6}));
}

TEST(JitterBuffer, TornFrameIsLeftOut) {
  JitterBuffer b(2, 1, 10);
  b.push(std::vector<std::int16_t>{7, -7, 8});  // half a frame at the end
  EXPECT_EQ(b.buffered_frames(), 1u);
  std::vector<std::int16_t> out(2);
  b.pull(out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{7, -7}));
}

TEST(Reconnect, FirstFailureEndsTheViewer) {
  ReconnectPolicy p;
  p.lost("cannot connect to pc:47800: io: Connection refused", false, {});
  EXPECT_EQ(p.state(), LinkState::Failed);
  EXPECT_EQ(p.error(), "cannot connect to pc:47800: io: Connection refused");
}

TEST(Reconnect, DroppedStreamRetriesWithGrowingPauses) {
  ReconnectPolicy p;
  ReconnectPolicy::Clock::time_point t{};
  p.streaming();
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 7; ++i) {
    p.lost("host closed the connection", false, t);
    ASSERT_EQ(p.state(), LinkState::Waiting);
    pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(p.retry_at() - t));
    EXPECT_FALSE(p.due(p.retry_at() - 1ms));
    EXPECT_TRUE(p.due(p.retry_at()));
    EXPECT_EQ(p.state(), LinkState::Connecting);
    t = p.retry_at();
  }
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms, 5000ms}));
  EXPECT_EQ(p.attempt(), 7u);
  // A stream that runs again starts the pauses over.
  p.streaming();
  p.lost("host closed the connection", false, t);
  EXPECT_EQ(p.retry_at() - t, 500ms);
  // An error no retry mends ends it.
  p.lost("pairing refused: The computer declined this connection (refused)", true, t);
  EXPECT_EQ(p.state(), LinkState::Failed);
  EXPECT_FALSE(p.due(t + 1h));
}

std::expected<ViewerOptions, std::string> parse(std::initializer_list<std::string_view> args) {
  return parse_viewer_args(std::vector<std::string_view>(args));
}

TEST(ViewerOptions, ReadsTheCommandLine) {
  auto o = parse({"studio-pc:47801", "--fps=30", "--codec", "hevc", "--display", "257", "--fit",
                  "--no-audio", "--grant", "60", "--config", "/tmp/c"});
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_EQ(o->target.host, "studio-pc");
  EXPECT_EQ(o->target.port, 47801);
  EXPECT_EQ(o->fps, 30);
  EXPECT_EQ(o->codec, proto::Codec::Hevc);
  EXPECT_EQ(o->display_id, 257u);
  EXPECT_TRUE(o->fit);
  EXPECT_FALSE(o->audio);
  EXPECT_EQ(o->grant_minutes, 60u);
  EXPECT_EQ(o->config_dir, std::filesystem::path("/tmp/c"));
  auto d = parse({"pc"});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->fps, 60);
  EXPECT_EQ(d->codec, proto::Codec::H264);
  EXPECT_TRUE(d->audio);
  EXPECT_TRUE(d->vaapi);
}

TEST(ViewerOptions, Errors) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "`pellux-viewer` needs HOST[:PORT]"},
      {{"pc", "--fsp", "3"}, "unknown option `--fsp`"},
      {{"pc", "--fps", "0"}, "--fps must be a whole number from 1 to 240"},
      {{"pc", "--fps"}, "--fps needs a value"},
      {{"pc", "--codec", "vp9"}, "--codec must be h264 or hevc"},
      {{"pc", "--grant", "2"}, "--grant must be a whole number from 5 to 1440"},
      {{"pc", "--fit=yes"}, "--fit takes no value"},
      {{"pc", "other"}, "unexpected argument `other`"},
  };
  for (const Case& c : cases) {
    auto o = parse_viewer_args(c.args);
    ASSERT_FALSE(o.has_value()) << c.error;
    EXPECT_EQ(o.error(), c.error);
  }
}

}  // namespace
}  // namespace pellux::viewer
