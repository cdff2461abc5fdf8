// The Linux platform's streams against a private Xvfb: the real pipeline (DAMAGE, MIT-SHM,
// libswscale, libx264 / libx265) sends VideoFrames that the reference client's reader takes
// apart and libavcodec decodes back to what the X server shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "i18n/tr.h"
#include "linux/linux_platform.h"
#include "msg/codec.h"
#include "support/recording_connection.h"
#include "video_decode_fixture.h"
#include "video_frame.h"
#include "x11_xvfb_fixture.h"

namespace pellux::host::linux_x11 {
namespace {

using namespace std::chrono_literals;
using linux_desktop::VideoCodec;
using testing::FilledRect;

constexpr std::uint16_t kWidth = 640;
constexpr std::uint16_t kHeight = 360;

testing::XvfbOptions small_screen() {
  testing::XvfbOptions options;
  options.width = kWidth;
  options.height = kHeight;
  return options;
}

linux_desktop::LinuxPlatformOptions on_display(const std::string& display) {
  linux_desktop::LinuxPlatformOptions options;
  options.display_name = display;
  // Software only: the tests must give the same pictures on every machine.
  options.video.candidates = {{"libx264", ""}, {"libx265", ""}};
  return options;
}

// A platform on `display`, made in place (it holds locks, so it neither copies nor moves).
linux_desktop::LinuxPlatform platform_on(const std::string& display) {
  return linux_desktop::LinuxPlatform(std::make_shared<std::atomic<bool>>(false),
                                      on_display(display));
}

platform::StreamParams params_for(VideoCodec codec, std::int64_t fps = 30,
                                  std::uint64_t kbps = 4000) {
  platform::StreamParams params;
  params.max_width = 3840;
  params.max_height = 2160;
  params.fps = fps;
  params.bitrate_kbps = kbps;
  params.h264 = codec == VideoCodec::kH264;
  return params;
}

// The candidates list holds both software encoders; a stream opens the one of its codec.
std::vector<linux_desktop::EncoderCandidate> only(VideoCodec codec) {
  return {{codec == VideoCodec::kH264 ? "libx264" : "libx265", ""}};
}

struct Received {
  std::vector<client::VideoFrame> frames;
  std::vector<proto::Bytes> payloads;  // the frames' views point into these
};

// The video frames recorded so far, parsed by the client's reader (which fails the test on
// a malformed frame).
std::vector<proto::Bytes> video_payloads(const test_support::RecordingConnection& connection) {
  std::vector<proto::Bytes> payloads;
  for (const auto& frame : connection.frames()) {
    if (frame.kind == proto::MessageKind::Video) payloads.push_back(frame.payload);
  }
  return payloads;
}

bool wait_for_video(const test_support::RecordingConnection& connection, std::size_t count,
                    std::chrono::milliseconds guard = 20s) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < end) {
    if (video_payloads(connection).size() >= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Decodes payloads[from..] and returns the last picture as BGRA.
std::vector<std::uint8_t> decode_last(linux_desktop::video_test::TestDecoder& decoder,
                                      const std::vector<proto::Bytes>& payloads,
                                      std::size_t from) {
  std::vector<std::uint8_t> last;
  for (std::size_t i = from; i < payloads.size(); ++i) {
    auto frame = client::parse_video_frame(payloads[i]);
    EXPECT_TRUE(frame.has_value()) << frame.error();
    if (!frame) return {};
    for (auto& picture : decoder.decode(client::to_annex_b(*frame))) {
      last = linux_desktop::video_test::to_bgra(*picture);
    }
  }
  return last;
}

// What the X server shows, as BGRA bytes, from the fixture's model of the fills.
std::vector<std::uint8_t> model_bgra(const std::vector<FilledRect>& fills) {
  testing::ScreenModel model(kWidth, kHeight);
  for (const auto& fill : fills) model.fill(fill);
  std::vector<std::uint8_t> bgra;
  bgra.reserve(std::size_t{kWidth} * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const testing::Pixel p = model.at(x, y);
      bgra.insert(bgra.end(), {static_cast<std::uint8_t>(p & 0xFF),
                               static_cast<std::uint8_t>(p >> 8 & 0xFF),
                               static_cast<std::uint8_t>(p >> 16 & 0xFF), 0xFF});
    }
  }
  return bgra;
}

void expect_close(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want,
                  double bound) {
  ASSERT_EQ(got.size(), want.size());
  const auto error = linux_desktop::video_test::mean_abs_error(got, want);
  for (double channel : error) EXPECT_LT(channel, bound);
}

std::string codec_label(const ::testing::TestParamInfo<VideoCodec>& info) {
  return info.param == VideoCodec::kH264 ? "H264" : "Hevc";
}

class X11StreamTest : public ::testing::TestWithParam<VideoCodec> {};

// One stream from start to end: the start report's size, a first key frame with its
// parameter sets, a picture that matches the screen, a change that arrives, a key frame on
// request, and nothing but repeats while the screen is still. The bound on the decoded
// picture: a mean absolute error per channel below 8 levels of 255 (4:2:0 halves the colour
// resolution at the pattern's sharp edges; the codec adds little at 4000 kbit/s).
TEST_P(X11StreamTest, StreamsTheScreenAndFollowsItsChanges) {
  const VideoCodec codec = GetParam();
  PELLUX_START_XVFB(server, small_screen());
  X11Connection drawer = server->connect();
  const FilledRect area{0, 0, kWidth, kHeight, 0};
  std::vector<FilledRect> pattern = testing::test_pattern(kWidth, kHeight, area);
  testing::fill_root(drawer, pattern);

  auto options = on_display(server->display());
  options.video.candidates = only(codec);
  linux_desktop::LinuxPlatform platform(std::make_shared<std::atomic<bool>>(false), options);
  test_support::RecordingConnection connection;
  auto stream = platform.start_video_stream(params_for(codec), connection.sender());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  EXPECT_EQ(stream->facts().width, kWidth);
  EXPECT_EQ(stream->facts().height, kHeight);
  EXPECT_EQ(stream->facts().h264, codec == VideoCodec::kH264);

  ASSERT_TRUE(wait_for_video(connection, 1));
  std::vector<proto::Bytes> payloads = video_payloads(connection);
  auto first = client::parse_video_frame(payloads[0]);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->key_frame);
  EXPECT_EQ(first->h264, codec == VideoCodec::kH264);
  EXPECT_EQ(first->parameter_sets.size(), codec == VideoCodec::kH264 ? 2u : 3u);
  EXPECT_EQ(first->width, kWidth);
  EXPECT_EQ(first->height, kHeight);

  linux_desktop::video_test::TestDecoder decoder(codec);
  expect_close(decode_last(decoder, payloads, 0), model_bgra(pattern), 8.0);

  // A still screen: the first picture and at most two repeats (due 200 and 320 ms after the
  // capture; the wait leaves room for a slow machine), then nothing.
  std::this_thread::sleep_for(1000ms);
  const std::size_t still = video_payloads(connection).size();
  EXPECT_LE(still, 3u);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(video_payloads(connection).size(), still);

  // A change arrives and decodes to the new screen.
  pattern.push_back({100, 60, 200, 120, 0x20C040});
  testing::fill_root(drawer, {pattern.back()});
  ASSERT_TRUE(wait_for_video(connection, still + 1));
  std::this_thread::sleep_for(100ms);
  payloads = video_payloads(connection);
  expect_close(decode_last(decoder, payloads, 1), model_bgra(pattern), 8.0);
  for (std::size_t i = still; i < payloads.size(); ++i) {
    auto frame = client::parse_video_frame(payloads[i]);
    ASSERT_TRUE(frame.has_value());
    EXPECT_FALSE(frame->key_frame) << "frame " << i << " is a key frame nobody asked for";
    EXPECT_TRUE(frame->parameter_sets.empty());
  }

  // A key frame on request, with the parameter sets again.
  std::this_thread::sleep_for(1000ms);
  const std::size_t before_request = video_payloads(connection).size();
  stream->request_key_frame();
  testing::fill_root(drawer, {{0, 0, 16, 16, 0xFFFFFF}});
  ASSERT_TRUE(wait_for_video(connection, before_request + 1));
  auto keyed = client::parse_video_frame(video_payloads(connection)[before_request]);
  ASSERT_TRUE(keyed.has_value());
  EXPECT_TRUE(keyed->key_frame);
  EXPECT_EQ(keyed->parameter_sets.size(), codec == VideoCodec::kH264 ? 2u : 3u);
  EXPECT_GE(stream->counters().frames_encoded, video_payloads(connection).size());
}

INSTANTIATE_TEST_SUITE_P(Codecs, X11StreamTest,
                         ::testing::Values(VideoCodec::kH264, VideoCodec::kHevc), codec_label);

// A client whose decoder lost its state asks for a key frame; on a still desktop that has
// spent its repeats, the request alone brings one.
TEST(X11Stream, KeyFrameRequestOnAStillDesktopIsAnswered) {
  PELLUX_START_XVFB(server, small_screen());
  auto platform = platform_on(server->display());
  test_support::RecordingConnection connection;
  auto stream = platform.start_video_stream(params_for(VideoCodec::kH264), connection.sender());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE(wait_for_video(connection, 1));
  std::this_thread::sleep_for(1000ms);  // the first picture and its two repeats
  const std::size_t still = video_payloads(connection).size();
  stream->request_key_frame();
  ASSERT_TRUE(wait_for_video(connection, still + 1, 5s));
  auto frame = client::parse_video_frame(video_payloads(connection)[still]);
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(frame->key_frame);
  EXPECT_EQ(frame->parameter_sets.size(), 2u);
}

// Covers the screen with fresh noise every 30 ms for `duration` and returns the video bytes
// that arrived meanwhile. Noise, because anything an encoder can compress (stripes, say)
// stays below a high target and shows no difference.
std::uint64_t bytes_while_changing(const X11Connection& drawer,
                                   const test_support::RecordingConnection& connection,
                                   std::chrono::milliseconds duration, std::uint32_t& seed) {
  const std::size_t from = video_payloads(connection).size();
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    testing::fill_noise(drawer, kWidth, kHeight, seed);
    std::this_thread::sleep_for(30ms);
  }
  std::uint64_t bytes = 0;
  const auto payloads = video_payloads(connection);
  for (std::size_t i = from; i < payloads.size(); ++i) bytes += payloads[i].size();
  return bytes;
}

// The encoder follows a new target while it runs: at a quarter of the rate a busy screen
// costs clearly fewer bytes (libx264 applies the change before its next picture).
TEST(X11Stream, BitrateChangeReachesTheRunningEncoder) {
  PELLUX_START_XVFB(server, small_screen());
  X11Connection drawer = server->connect();
  auto platform = platform_on(server->display());
  test_support::RecordingConnection connection;
  auto stream = platform.start_video_stream(params_for(VideoCodec::kH264, 30, 8000),
                                            connection.sender());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  std::uint32_t seed = 7;
  bytes_while_changing(drawer, connection, 500ms, seed);  // past the first key frame
  const std::uint64_t high = bytes_while_changing(drawer, connection, 1500ms, seed);
  stream->set_bitrate(1000);
  bytes_while_changing(drawer, connection, 500ms, seed);
  const std::uint64_t low = bytes_while_changing(drawer, connection, 1500ms, seed);
  EXPECT_LT(low * 2, high) << "8000 kbit/s gave " << high << " bytes, 1000 kbit/s " << low;
}

// The marker of step k (0..215) of the ordering test: a flat colour whose red, green and
// blue each take one of six levels 40 apart, far enough to read back after 4:2:0 and the
// codec.
constexpr int kMarkerSteps = 216;
FilledRect marker(int k) {
  auto level = [](int digit) { return static_cast<testing::Pixel>(20 + 40 * digit); };
  return {0, 240, kWidth, kHeight - 240,
          level(k % 6) << 16 | level(k / 6 % 6) << 8 | level(k / 36)};
}
// The step a decoded picture shows, or -1 when its marker is not a clean one.
int read_marker(const std::vector<std::uint8_t>& bgra) {
  double sums[3] = {0, 0, 0};
  int count = 0;
  for (int y = 270; y < 330; ++y) {
    for (int x = 200; x < 440; ++x) {
      const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      for (int c = 0; c < 3; ++c) sums[c] += p[c];
      ++count;
    }
  }
  int digits[3];  // blue, green, red
  for (int c = 0; c < 3; ++c) {
    const double mean = sums[c] / count;
    const int digit = static_cast<int>((mean - 20) / 40 + 0.5);
    if (digit < 0 || digit > 5 || std::abs(mean - (20 + 40 * digit)) > 12) return -1;
    digits[c] = digit;
  }
  return digits[2] + 6 * digits[1] + 36 * digits[0];
}

// Capture and conversion hand each picture to the encoding thread while it still encodes the
// one before. Under load (noise above the marker, so every picture is expensive to encode,
// changing faster than 120 fps) the pictures must leave in the order the screen showed them,
// each exactly once: the markers never step back, and the frames sent are exactly the
// pictures the pipeline counted as encoded.
TEST(X11Stream, FramesLeaveInTheOrderTheScreenChangedEachOnceUnderLoad) {
  PELLUX_START_XVFB(server, small_screen());
  X11Connection drawer = server->connect();
  testing::fill_root(drawer, {marker(0)});
  auto platform = platform_on(server->display());
  test_support::RecordingConnection connection;
  auto stream = platform.start_video_stream(params_for(VideoCodec::kH264, 120, 20000),
                                            connection.sender());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE(wait_for_video(connection, 1));
  std::uint32_t seed = 11;
  for (int k = 1; k < kMarkerSteps; ++k) {
    testing::fill_noise(drawer, kWidth, 240, seed);
    testing::fill_root(drawer, {marker(k)});
    std::this_thread::sleep_for(3ms);  // about a hundred frames in all
  }
  std::this_thread::sleep_for(600ms);  // the last picture and its repeats
  const std::uint64_t encoded = stream->counters().frames_encoded;
  stream = std::unexpected(std::string("stopped"));  // stop and join both threads

  const std::vector<proto::Bytes> payloads = video_payloads(connection);
  EXPECT_EQ(payloads.size(), encoded) << "frames sent against pictures encoded";
  linux_desktop::video_test::TestDecoder decoder(VideoCodec::kH264);
  int previous = -1, readable = 0;
  std::uint64_t previous_timestamp = 0;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    auto frame = client::parse_video_frame(payloads[i]);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    if (i > 0) {
      EXPECT_GT(frame->timestamp_us, previous_timestamp) << "frame " << i;
    }
    previous_timestamp = frame->timestamp_us;
    for (auto& picture : decoder.decode(client::to_annex_b(*frame))) {
      const int k = read_marker(linux_desktop::video_test::to_bgra(*picture));
      if (k < 0) continue;
      ++readable;
      EXPECT_GE(k, previous) << "frame " << i << " shows an older picture";
      previous = k;
    }
  }
  EXPECT_EQ(previous, kMarkerSteps - 1) << "the last picture did not arrive";
  EXPECT_GT(readable, 10) << "too few pictures to tell an order";
}

// A mode change to another size pauses the picture (no re-created capture of the new size);
// the old size back, the stream resumes by itself.
TEST(X11Stream, ModeChangeToAnotherSizePausesUntilTheSizeIsBack) {
  PELLUX_START_XVFB(server, small_screen());
  X11Connection drawer = server->connect();
  const testing::CrtcNow original = testing::crtc_now(drawer);
  const std::uint32_t smaller = testing::add_mode(drawer, 320, 240);
  auto platform = platform_on(server->display());
  test_support::RecordingConnection connection;
  auto stream = platform.start_video_stream(params_for(VideoCodec::kH264), connection.sender());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE(wait_for_video(connection, 1));

  ASSERT_EQ(testing::set_crtc(drawer, smaller, 0, 0), 0);
  std::this_thread::sleep_for(1200ms);  // the loss, and at most two repeats of the last image
  const std::size_t paused = video_payloads(connection).size();
  testing::fill_root(drawer, {{0, 0, 64, 64, 0xFF0000}});
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(video_payloads(connection).size(), paused) << "frames of a 320x240 screen";

  ASSERT_EQ(testing::set_crtc(drawer, original.mode, 0, 0), 0);
  std::this_thread::sleep_for(300ms);
  testing::fill_root(drawer, {{0, 0, 64, 64, 0x0000FF}});
  EXPECT_TRUE(wait_for_video(connection, paused + 1, 5s)) << "the stream did not resume";
  for (const auto& payload : video_payloads(connection)) {
    auto frame = client::parse_video_frame(payload);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, kWidth);
  }
}

// The X server going away is a lost capture, not a crash: the stream waits for a display,
// sends no status, and its handle still stops it promptly.
TEST(X11Stream, ServerGoingAwayLeavesAStreamThatStopsCleanly) {
  PELLUX_START_XVFB(server, small_screen());
  auto platform = platform_on(server->display());
  test_support::RecordingConnection connection;
  auto stream = platform.start_video_stream(params_for(VideoCodec::kH264), connection.sender());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE(wait_for_video(connection, 1));
  server->kill_now();
  std::this_thread::sleep_for(600ms);
  const auto started = std::chrono::steady_clock::now();
  stream = std::unexpected(std::string("stopped"));  // destroys the handle: stop and join
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  for (const auto& frame : connection.frames()) {
    EXPECT_NE(frame.kind, proto::MessageKind::Status) << "a lost X server is not fatal";
  }
}

// A client that asks for far more than the desktop has gets the desktop as it is, at the
// highest rate the stream allows.
TEST(X11Stream, HugeRequestIsClampedToTheDesktopAndTheRateLimit) {
  PELLUX_START_XVFB(server, small_screen());
  auto platform = platform_on(server->display());
  test_support::RecordingConnection connection;
  platform::StreamParams params = params_for(VideoCodec::kHevc, 240, 200000);
  params.max_width = 7680;
  params.max_height = 4320;
  auto stream = platform.start_video_stream(params, connection.sender());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  EXPECT_EQ(stream->facts().width, kWidth);
  EXPECT_EQ(stream->facts().height, kHeight);
  EXPECT_EQ(stream->facts().fps, 120u);
}

// No X server at all: the listing is empty and the start says so in the user's language.
TEST(X11Stream, NoServerMeansDisplayNotFound) {
  auto platform = platform_on("unix:65001");
  test_support::RecordingConnection connection;
  auto stream = platform.start_video_stream(params_for(VideoCodec::kH264), connection.sender());
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(), i18n::tr(msg::kDisplayNotFound));
}

}  // namespace
}  // namespace pellux::host::linux_x11
