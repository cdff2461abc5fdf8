// The real pellux-host streaming a real X desktop to the real pellux-client.
//
// Each test starts its own Xvfb and pulseaudio, a host whose environment names only those two
// servers, and a client paired before the host's first start (desktop_host_fixture.h). The
// test draws on the X display while the client records; then ffmpeg and ffprobe, which know
// nothing of this system, read the client's files, and the test compares what they decode
// with what it drew and what it played.
//
// The software encoders are what every machine without a VA-API device (CI included) uses,
// so the pictures are the same everywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop_host_fixture.h"
#include "desktop_media_fixture.h"
#include "desktop_pulse_fixture.h"
#include "desktop_x11_fixture.h"
#include "platform.h"

namespace pellux::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kWidth = 640;
constexpr std::uint16_t kHeight = 360;
// Longest wait for the host's pipeline to start once the client asked; only a guard.
constexpr auto kStreamStartLimit = 20s;

// A mean absolute error per channel below 4 levels of 255 is "the same picture". What it
// allows: 4:2:0 halves the colour resolution at the pattern's sharp band edges, limited-range
// BT.709 rounds each level by up to one, and at 4000 kbit/s the codec adds little on a still
// screen whose repeats refine it (about 1 level in all, measured with both codecs). What it
// catches: the same stream decoded with the BT.601 matrix is off by about 11 levels in red
// and 5 in blue on this pattern, full range taken for limited by 11 to 15 in every channel,
// a swapped channel or a shifted band by far more. The platform's own stream test uses 8;
// the whole road (host program, wire, the client's Annex B file, an independent decoder) is
// held to a tighter bound here because nothing on it may change a picture.
constexpr double kSamePicture = 4.0;

enum class Codec { kH264, kHevc };

struct CodecCase {
  Codec codec;
  const char* name;       // --codec
  const char* extension;  // the file name tells ffmpeg the format
  const char* log_word;   // the host's "video WxH -> WxH @F Word" line
};

CodecCase case_of(Codec codec) {
  return codec == Codec::kH264 ? CodecCase{codec, "h264", ".h264", "H264"}
                               : CodecCase{codec, "hevc", ".hevc", "Hevc"};
}

// What the test list and failure messages show for a case.
void PrintTo(Codec codec, std::ostream* out) { *out << case_of(codec).name; }

std::string codec_label(const ::testing::TestParamInfo<Codec>& info) {
  return info.param == Codec::kH264 ? "H264" : "Hevc";
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Every "stats: N kbps target" value the client printed, in order.
std::vector<long> stats_targets(const std::string& out) {
  std::vector<long> targets;
  constexpr std::string_view kStats = "stats: ";
  for (std::size_t at = out.find(kStats); at != std::string::npos; at = out.find(kStats, at + 1)) {
    char* end = nullptr;
    const long kbps = std::strtol(out.c_str() + at + kStats.size(), &end, 10);
    if (std::string_view(end).starts_with(" kbps target")) targets.push_back(kbps);
  }
  return targets;
}

class DesktopStream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_program("Xvfb")) GTEST_SKIP() << kNoXvfb;
    if (!find_program("pulseaudio") || !find_program("pacat")) GTEST_SKIP() << kNoPulse;
    if (!find_program("ffmpeg") || !find_program("ffprobe")) GTEST_SKIP() << kNoFfmpeg;

    auto temp = client::TempDir::create("pellux-desktop-test");
    ASSERT_TRUE(temp.has_value()) << temp.error();
    temp_.emplace(std::move(*temp));

    // The sound server first: its sink's first block (see wait_until_live) passes while the
    // rest starts.
    auto pulse = PrivatePulse::start(dir() / "pulse");
    ASSERT_TRUE(pulse.has_value()) << pulse.error();
    pulse_.emplace(std::move(*pulse));

    auto xvfb = PrivateXvfb::start(kWidth, kHeight, dir() / "xvfb.log");
    ASSERT_TRUE(xvfb.has_value()) << xvfb.error();
    xvfb_.emplace(std::move(*xvfb));
    auto drawer = ScreenDrawer::connect(xvfb_->display());
    ASSERT_TRUE(drawer.has_value()) << drawer.error();
    drawer_.emplace(std::move(*drawer));
    // The screen is known before the host first looks at it.
    pattern_ = test_pattern(kWidth, kHeight);
    drawer_->fill(pattern_);

    auto host = PairedHost::start(dir() / "host", {xvfb_->display(), pulse_->client_env()});
    ASSERT_TRUE(host.has_value()) << host.error();
    host_.emplace(std::move(*host));
  }

  fs::path dir() const { return temp_->path(); }

  // Runs the client with `options` and calls `meanwhile(still_running)` on this thread while
  // it runs; `meanwhile` returns when it is done or `still_running()` turns false.
  ChildResult stream_while(const std::vector<std::string>& options,
                           const std::function<void(const std::function<bool()>&)>& meanwhile) {
    auto client = std::async(std::launch::async, [&] { return host_->stream(options); });
    const std::function<bool()> still_running = [&] {
      return client.wait_for(0s) != std::future_status::ready;
    };
    meanwhile(still_running);
    return client.get();
  }

  // Waits until the host's pipeline has started (its "video ..." line), or the client ended.
  bool wait_for_pipeline(const CodecCase& c, const std::function<bool()>& still_running) {
    const std::string line = fmt::format("video {0}x{1} -> {0}x{1} @30 {2}", kWidth, kHeight,
                                         c.log_word);
    return wait_until([&] { return contains(host_->log_text(), line) || !still_running(); },
                      kStreamStartLimit) &&
           contains(host_->log_text(), line);
  }

  std::string failure_context(const ChildResult& r) const {
    return fmt::format("client exit {}{}\n--- client output\n{}{}\n--- host log\n{}", r.exit_code,
                       r.killed ? " (killed at its limit)" : "", r.out, r.err, host_->log_text());
  }

  std::optional<client::TempDir> temp_;
  // Servers first, host last: members end in reverse order, so the host goes before the
  // servers it uses.
  std::optional<PrivatePulse> pulse_;
  std::optional<PrivateXvfb> xvfb_;
  std::optional<ScreenDrawer> drawer_;
  std::optional<PairedHost> host_;
  std::vector<Fill> pattern_;
};

class DesktopStreamCodec : public DesktopStream, public ::testing::WithParamInterface<Codec> {};

// The client's recording decodes, with a standard decoder, to what the X server showed: the
// pattern first, then, after the test changed half of the screen while the client recorded,
// the changed screen, and never the old one again. The stream signals the colours it was
// encoded with (BT.709, limited range), and nobody asked for a key frame after the first.
TEST_P(DesktopStreamCodec, RecordingShowsTheScreenAndItsChange) {
  const CodecCase c = case_of(GetParam());
  const fs::path video = dir() / (std::string("screen") + c.extension);
  Picture before = Picture::blank(kWidth, kHeight);
  before.fill(pattern_);
  const Fill change{0, 0, kWidth / 2, kHeight, 0x20c040};
  Picture after = before;
  after.fill(change);
  ASSERT_GT(worst_channel(mean_abs_error(before, after)), 5 * kSamePicture)
      << "the change must be far larger than the error bound to be told apart";

  bool changed = false;
  const ChildResult r = stream_while(
      {"--out", video.string(), "--codec", c.name, "--fps", "30", "--bitrate", "4000",
       "--fixed-bitrate", "--seconds", "4"},
      [&](const std::function<bool()>& still_running) {
        if (!wait_for_pipeline(c, still_running)) return;
        // The first picture and its two repeats (at least 200 ms after the capture, 120 ms
        // apart) are sent well within this.
        std::this_thread::sleep_for(1500ms);
        if (!still_running()) return;
        drawer_->fill({change});
        changed = true;
      });
  ASSERT_EQ(r.exit_code, 0) << failure_context(r);
  ASSERT_TRUE(changed) << "the client ended before the screen changed\n" << failure_context(r);
  EXPECT_TRUE(contains(r.out, fmt::format("{}x{} at 30 fps, {}", kWidth, kHeight, c.name))) << r.out;

  auto probed = probe_frames(video);
  ASSERT_TRUE(probed.has_value()) << probed.error();
  ASSERT_GE(probed->size(), 2u) << failure_context(r);
  for (std::size_t i = 0; i < probed->size(); ++i) {
    const ProbedFrame& f = (*probed)[i];
    EXPECT_EQ(f.width, kWidth) << "frame " << i;
    EXPECT_EQ(f.height, kHeight) << "frame " << i;
    EXPECT_EQ(f.color_space, "bt709") << "frame " << i;
    EXPECT_EQ(f.color_range, "tv") << "frame " << i;
    EXPECT_EQ(f.key_frame, i == 0) << "frame " << i << " (only the first is a key frame)";
  }
  EXPECT_EQ(probed->front().pict_type, "I");

  auto pictures = decode_frames(video, kWidth, kHeight);
  ASSERT_TRUE(pictures.has_value()) << pictures.error();
  ASSERT_EQ(pictures->size(), probed->size());
  // Each frame is the screen before or after the change, whichever it is nearer; the
  // order must be before, ..., before, after, ..., after.
  std::optional<std::size_t> first_after;
  double last_before_error = 255;
  for (std::size_t i = 0; i < pictures->size(); ++i) {
    const double to_before = worst_channel(mean_abs_error((*pictures)[i], before));
    const double to_after = worst_channel(mean_abs_error((*pictures)[i], after));
    if (to_after < to_before) {
      if (!first_after) first_after = i;
    } else {
      EXPECT_FALSE(first_after.has_value())
          << "frame " << i << " shows the old screen after frame " << *first_after
          << " showed the new one";
      last_before_error = to_before;
    }
  }
  ASSERT_TRUE(first_after.has_value()) << "the change never arrived in " << pictures->size()
                                       << " frames\n" << failure_context(r);
  ASSERT_GT(*first_after, 0u) << "the first frame already shows the change";
  const auto before_error = mean_abs_error((*pictures)[*first_after - 1], before);
  const auto after_error = mean_abs_error(pictures->back(), after);
  RecordProperty("error_before", fmt::format("{:.2f}", worst_channel(before_error)));
  RecordProperty("error_after", fmt::format("{:.2f}", worst_channel(after_error)));
  EXPECT_LT(last_before_error, kSamePicture);
  for (std::size_t ch = 0; ch < 3; ++ch) {
    EXPECT_LT(before_error[ch], kSamePicture) << "channel " << ch << " (B, G, R) before the change";
    EXPECT_LT(after_error[ch], kSamePicture) << "channel " << ch << " (B, G, R) after the change";
  }
}

// A key frame asked for in the middle of a stream (kind 14, --key-frame-after) comes as the
// codec's IDR picture, and the stream goes on decoding after it. A small square keeps
// changing so that there are pictures to encode; without the request only the first frame
// is a key frame (the test above), so the second one here is the answer to it.
TEST_P(DesktopStreamCodec, KeyFrameArrivesOnRequest) {
  const CodecCase c = case_of(GetParam());
  const fs::path video = dir() / (std::string("keyed") + c.extension);
  const ChildResult r = stream_while(
      {"--out", video.string(), "--codec", c.name, "--fps", "30", "--bitrate", "4000",
       "--fixed-bitrate", "--seconds", "3", "--key-frame-after", "1.5"},
      [&](const std::function<bool()>& still_running) {
        std::uint32_t tick = 0;
        while (still_running()) {
          drawer_->fill({{8, 8, 32, 32, 0x10 * (tick++ % 16) * 0x010101u}});
          std::this_thread::sleep_for(50ms);
        }
      });
  ASSERT_EQ(r.exit_code, 0) << failure_context(r);
  EXPECT_TRUE(contains(r.out, "Asked for a key frame.")) << r.out;
  EXPECT_TRUE(contains(r.out, "(key frames: 2,")) << r.out;

  auto probed = probe_frames(video);
  ASSERT_TRUE(probed.has_value()) << probed.error();
  std::vector<std::size_t> keys;
  for (std::size_t i = 0; i < probed->size(); ++i) {
    if ((*probed)[i].key_frame) keys.push_back(i);
  }
  ASSERT_EQ(keys.size(), 2u) << probed->size() << " frames\n" << failure_context(r);
  EXPECT_EQ(keys[0], 0u);
  EXPECT_EQ((*probed)[keys[1]].pict_type, "I");
  // Asked for half-way through a screen that changes at a steady pace: the key frame sits
  // near the middle of the recording, not at an end.
  EXPECT_GT(keys[1], probed->size() / 5) << "of " << probed->size();
  EXPECT_LT(keys[1], probed->size() * 4 / 5) << "of " << probed->size();

  auto pictures = decode_frames(video, kWidth, kHeight);
  ASSERT_TRUE(pictures.has_value()) << pictures.error();
  EXPECT_EQ(pictures->size(), probed->size());
  Picture pattern = Picture::blank(kWidth, kHeight);
  pattern.fill(pattern_);
  // The frame after the key frame decodes to the screen outside the ticking square.
  const Fill outside{0, 48, kWidth, kHeight - 48, 0};
  EXPECT_LT(worst_channel(mean_abs_error((*pictures)[keys[1]], pattern, outside)), kSamePicture);
}

// Bytes per second of a busy screen follow a bitrate change (kind 15, --bitrate-after):
// from 8000 to 1000 kbit/s the recording grows clearly slower. "Clearly": less than half,
// where the targets differ eightfold; the margin covers an encoder that undershoots the
// high target on this content, its rate buffer, and frame rates that wander on a loaded
// machine. libx264 takes the new rate before its next picture; libx265 is reopened at it.
// The rate is measured where the client writes it, by watching its file grow.
TEST_P(DesktopStreamCodec, BitrateChangeLowersTheBytesPerSecond) {
  const CodecCase c = case_of(GetParam());
  const fs::path video = dir() / (std::string("busy") + c.extension);
  struct Sample {
    Clock::time_point at;
    std::uintmax_t bytes;
  };
  std::vector<Sample> samples;
  const ChildResult r = stream_while(
      {"--out", video.string(), "--codec", c.name, "--fps", "30", "--bitrate", "8000",
       "--fixed-bitrate", "--seconds", "6.5", "--bitrate-after", "3:1000"},
      [&](const std::function<bool()>& still_running) {
        std::uint32_t seed = 7;
        while (still_running()) {
          // New noise over the whole screen, about 30 times a second.
          drawer_->fill_noise(kWidth, kHeight, seed);
          std::error_code ec;
          const auto size = fs::file_size(video, ec);
          samples.push_back({Clock::now(), ec ? 0 : size});
          std::this_thread::sleep_for(30ms);
        }
      });
  ASSERT_EQ(r.exit_code, 0) << failure_context(r);
  EXPECT_TRUE(contains(r.out, "Asked for 1000 kbps.")) << r.out;
  // The host's own target follows too (kind 52 once a second).
  const std::vector<long> targets = stats_targets(r.out);
  ASSERT_GE(targets.size(), 4u) << r.out;
  EXPECT_EQ(targets.front(), 8000) << r.out;
  EXPECT_EQ(targets.back(), 1000) << r.out;

  // The recording's clock starts with its first bytes; the change is asked for 3 s into the
  // client's recording, which starts a moment before.
  const auto first = std::find_if(samples.begin(), samples.end(),
                                  [](const Sample& s) { return s.bytes > 0; });
  ASSERT_NE(first, samples.end()) << failure_context(r);
  const Clock::time_point t0 = first->at;
  auto rate = [&](std::chrono::milliseconds from, std::chrono::milliseconds to) -> double {
    auto at = [&](std::chrono::milliseconds t) {
      return std::find_if(samples.begin(), samples.end(),
                          [&](const Sample& s) { return s.at >= t0 + t; });
    };
    const auto a = at(from);
    const auto b = at(to);
    if (a == samples.end() || b == samples.end() || b->at <= a->at) return -1;
    return static_cast<double>(b->bytes - a->bytes) /
           std::chrono::duration<double>(b->at - a->at).count();
  };
  const double high = rate(800ms, 2800ms);
  const double low = rate(4000ms, 5900ms);
  RecordProperty("bytes_per_second_8000", fmt::format("{:.0f}", high));
  RecordProperty("bytes_per_second_1000", fmt::format("{:.0f}", low));
  ASSERT_GT(high, 0) << "no bytes before the change";
  ASSERT_GE(low, 0) << "no samples after the change";
  EXPECT_LT(low * 2, high) << fmt::format("{:.0f} B/s at 8000 kbit/s, {:.0f} B/s at 1000\n", high, low)
                           << failure_context(r);
  // And the low rate is a real stream, not a stall.
  EXPECT_GT(low, 1000 * 125 / 10) << fmt::format("{:.0f} B/s at 1000 kbit/s", low);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DesktopStreamCodec, ::testing::Values(Codec::kH264, Codec::kHevc),
                         codec_label);

// What plays on the computer reaches the client's WAV file: a 1000 Hz tone on the left and
// 1500 Hz on the right (so a swapped or merged channel shows), played into the private
// server's default sink, come back at their frequencies within 3 Hz, in a 48000 Hz stereo
// file as the packets said. The 3 Hz allow for counting whole zero crossings over one
// second (1 Hz) and for the capture's first fragments; a resampled, dropped or shifted
// stretch would be off by far more. The file also runs the length of the stream without a
// silent gap once the tone is there.
TEST_F(DesktopStream, AudioCarriesTheComputersToneInBothChannels) {
  auto player = pulse_->play(stereo_tone(1000, 1500, 15), dir() / "tone.raw");
  ASSERT_TRUE(player.has_value()) << player.error();
  ASSERT_TRUE(pulse_->wait_until_live(10s)) << pulse_->log_text();
  const fs::path wav = dir() / "sound.wav";
  const ChildResult r = host_->stream({"--out", (dir() / "v.h264").string(), "--codec", "h264",
                                       "--audio", wav.string(), "--seconds", "3"});
  ASSERT_EQ(r.exit_code, 0) << failure_context(r) << "\n--- pulseaudio\n" << pulse_->log_text();
  EXPECT_TRUE(contains(host_->log_text(), "audio loopback 48000 Hz, 2 ch")) << host_->log_text();
  EXPECT_TRUE(contains(r.out, "Hz, 2 channels,")) << r.out;
  EXPECT_TRUE(contains(r.out, fmt::format("({} Hz, 2 channels,", kSinkRate))) << r.out;

  auto audio = read_wav(wav);
  ASSERT_TRUE(audio.has_value()) << audio.error();
  EXPECT_EQ(audio->sample_rate, kSinkRate);
  EXPECT_EQ(audio->channels, 2);
  EXPECT_EQ(audio->bits, 16);
  ASSERT_EQ(audio->channels, 2);
  // The capture opens just after the stream starts and the last fragments are on their way
  // when the client stops; everything between arrives.
  EXPECT_GT(audio->samples.size() / 2, std::size_t{kSinkRate} * 5 / 2)
      << "less than 2.5 s of audio in a 3 s stream\n" << failure_context(r);
  EXPECT_EQ(quiet_blocks_after_onset(audio->channel(0), audio->sample_rate), 0u)
      << "the tone has gaps on the left";
  EXPECT_EQ(quiet_blocks_after_onset(audio->channel(1), audio->sample_rate), 0u)
      << "the tone has gaps on the right";

  const auto left = tone_hertz(audio->channel(0), audio->sample_rate);
  const auto right = tone_hertz(audio->channel(1), audio->sample_rate);
  ASSERT_TRUE(left.has_value()) << "no tone on the left";
  ASSERT_TRUE(right.has_value()) << "no tone on the right";
  RecordProperty("left_hz", fmt::format("{:.0f}", *left));
  RecordProperty("right_hz", fmt::format("{:.0f}", *right));
  EXPECT_NEAR(*left, 1000, 3);
  EXPECT_NEAR(*right, 1500, 3);
}

}  // namespace
}  // namespace pellux::e2e
