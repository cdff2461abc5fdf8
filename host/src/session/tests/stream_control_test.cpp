/*
 * Feeds encoded client requests straight into StreamControl, with a fake platform below it and a
 * recording connection in place of the network. Results are read from three places: the requests
 * the fake recorded, the shared session state, and the frames that were sent. The clock and the
 * settle wait are passed in as functions, so time moves only when a test changes now_ and nothing
 * really sleeps. Sent frames become available through finish(), which first drops the control and
 * the stream because both hold send handles. The shared state is read and written under its mutex,
 * which must be free again before the control or finish() is called.
 */
#include "session/stream_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "msg/codec.h"
#include "platform/stream_params.h"
#include "support/fake_platform.h"
#include "support/recording_connection.h"

namespace pellux::host::session {
namespace {

using namespace std::chrono_literals;
using platform::RecordedAdapter;
using test_support::FakePlatform;
using test_support::RecordedFrame;
using test_support::RecordingConnection;

// The fake platform, with a note at every stream start of what was still running then.
class ObservingPlatform final : public platform::DesktopPlatform {
 public:
  ObservingPlatform(std::shared_ptr<FakePlatform> fake, std::shared_ptr<SessionShared> shared)
      : fake_(std::move(fake)), shared_(std::move(shared)) {}

  struct AtStart {
    std::size_t running_pipelines = 0;
    bool session_holds_a_stream = false;
  };
  std::vector<AtStart> starts;  // written on the session thread only

  // Takes its note before the fake starts anything, so the count covers older pipelines only. It
  // locks the session mutex itself, so the control has to call it without holding that mutex; the
  // inner scope frees it again before the call is passed on.
  std::expected<platform::VideoStream, std::string> start_video_stream(
      const platform::StreamParams& params, platform::OutgoingSink sink) override {
    AtStart at{fake_->running_pipelines(), false};
    {
      std::lock_guard lock(shared_->mutex);
      at.session_holds_a_stream = shared_->stream.stream.has_value();
    }
    starts.push_back(at);
    return fake_->start_video_stream(params, std::move(sink));
  }

  // The remaining calls go to the fake unchanged, so the tests can set up and inspect fake_ as if
  // the control used it directly.
  std::string os_name() override { return fake_->os_name(); }
  std::string computer_name() override { return fake_->computer_name(); }
  std::vector<proto::DisplayInfo> list_displays() override { return fake_->list_displays(); }
  std::optional<platform::ModeGuard> fit_display_mode(std::optional<platform::DisplayId> id,
                                                      std::int64_t w, std::int64_t h) override {
    return fake_->fit_display_mode(id, w, h);
  }
  std::unique_ptr<platform::InputInjector> new_input_injector() override {
    return fake_->new_input_injector();
  }
  std::optional<std::string> read_clipboard_text() override { return fake_->read_clipboard_text(); }
  platform::SystemStatus write_clipboard_text(std::string_view t) override {
    return fake_->write_clipboard_text(t);
  }
  std::optional<proto::Bytes> read_clipboard_image() override { return fake_->read_clipboard_image(); }
  void write_clipboard_image(proto::ByteView png) override { fake_->write_clipboard_image(png); }
  std::uint32_t clipboard_sequence() override { return fake_->clipboard_sequence(); }
  platform::CursorResult cursor_state(const proto::DisplayInfo& d, platform::CursorSlot& s) override {
    return fake_->cursor_state(d, s);
  }
  platform::ConsentAnswer pairing_consent(std::string_view n, std::string_view c,
                                          std::optional<std::uint32_t> s) override {
    return fake_->pairing_consent(n, c, s);
  }
  void tray_notification(std::string_view t) override { fake_->tray_notification(t); }
  platform::SystemStatus lock_workstation() override { return fake_->lock_workstation(); }
  void set_keep_awake(bool k) override { fake_->set_keep_awake(k); }
  std::filesystem::path downloads_folder() override { return fake_->downloads_folder(); }
  std::vector<std::string> mac_addresses() override { return fake_->mac_addresses(); }
  std::expected<platform::Screenshot, std::string> screenshot(
      std::optional<platform::DisplayId> id, std::optional<std::uint32_t> max) override {
    return fake_->screenshot(id, max);
  }
  std::expected<platform::UiTree, std::string> ui_tree() override { return fake_->ui_tree(); }

 private:
  // Shared with the fixture, which keeps changing the script and reading the records while the
  // control works through this wrapper.
  std::shared_ptr<FakePlatform> fake_;
  std::shared_ptr<SessionShared> shared_;
};

// Encodes a record the way a client's message payload carries it, so the tests go through the
// control's own parsing.
proto::Bytes json_bytes(const auto& record) { return proto::to_bytes(proto::to_json(record)); }

// An authorized session on a PC with one 2560 × 1440 display, which the fit can switch to
// 1680 × 1050.
class StreamControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_->set_adapters({RecordedAdapter{{{true, {0, 0, 2560, 1440}, 60}}}});
    fake_->set_display_modes({2560, 1440, 32, 60}, {{2560, 1440, 32, 60}, {1680, 1050, 32, 60}});
    test_support::FakeStreamScript script;
    script.frames_per_second = 1;  // the tests look at what the control sends, not at video
    fake_->set_stream_script(script);
    // Kept for comparing with the input target and the StreamInfo. at() throws if the fake lists
    // no display, so a broken setup fails here.
    display_ = fake_->list_displays().at(0);
    shared_->authorized = true;
    injector_ = fake_->new_input_injector();
    // The first function reads now_ at each call, so adding to now_ moves the control's time. The
    // second only records the requested wait, which keeps the tests fast and lets them count the
    // waits.
    control_.emplace(platform_, shared_, *injector_, connection_.sender(), [this] { return now_; },
                     [this](std::chrono::milliseconds d) { waits_.push_back(d); });

    config_.max_width = 1920;
    config_.max_height = 1080;
    config_.fps = 60;
    config_.bitrate_kbps = 8000;
    config_.codec = proto::Codec::H264;
    config_.adaptive_bitrate = true;
    // Deliberately different from bitrate_kbps, so a test can tell the ceiling of 8000 from the
    // starting target of 3000.
    config_.start_bitrate_kbps = 3000;
  }

  // Cleans up for tests that never call finish() or leave early on a failed ASSERT; after an
  // earlier call it does nothing more.
  void TearDown() override { finish(); }

  void start(const proto::StreamConfig& config) { control_->on_stream_config(json_bytes(config)); }

  proto::StreamConfig with_virtual_display(proto::StreamConfig config) const {
    // 1280 × 800 has the same 1.6 shape as the 1680 × 1050 mode, while the current 2560 × 1440 is
    // about 1.78.
    config.virtual_display = proto::VirtualDisplayRequest{1280, 800, "iPad"};
    return config;
  }

  void set_time_limited(bool limited) {
    std::lock_guard lock(shared_->mutex);
    shared_->time_limited = limited;
  }

  // Drops everything that holds a send handle and returns what reached the wire, video
  // frames of the fake pipeline left out.
  std::vector<RecordedFrame> finish() {
    // A second call returns the frames saved by the first and does not finish the connection
    // again.
    if (finished_) return sent_;
    finished_ = true;
    control_.reset();
    std::optional<platform::VideoStream> stream;
    {
      std::lock_guard lock(shared_->mutex);
      // The stream is moved out under the mutex and destroyed only after the lock is gone, so that
      // ending its pipeline does not happen with the mutex held.
      stream = std::move(shared_->stream.stream);
      // A moved-from optional still counts as holding a value; the reset makes the shared state
      // really empty.
      shared_->stream.stream.reset();
    }
    stream.reset();
    // Comes after the control and the stream are gone, since both hold send handles.
    connection_.finish();
    for (RecordedFrame& f : connection_.frames()) {
      // How many video frames the fake got out depends on timing, so they would make the frame
      // counts in the tests unstable.
      if (f.kind != proto::MessageKind::Video) sent_.push_back(std::move(f));
    }
    return sent_;
  }

  std::shared_ptr<FakePlatform> fake_ = std::make_shared<FakePlatform>();
  std::shared_ptr<SessionShared> shared_ = std::make_shared<SessionShared>();
  std::shared_ptr<ObservingPlatform> platform_ = std::make_shared<ObservingPlatform>(fake_, shared_);
  RecordingConnection connection_;
  // The control is handed *injector_, so this is declared before control_ and therefore destroyed
  // after it.
  std::unique_ptr<platform::InputInjector> injector_;
  // One hour past the clock's epoch, so that times some seconds earlier still lie after the epoch.
  SteadyClock::time_point now_ = SteadyClock::time_point{} + 1h;
  std::vector<std::chrono::milliseconds> waits_;
  std::optional<StreamControl> control_;
  proto::StreamConfig config_;
  proto::DisplayInfo display_;
  bool finished_ = false;
  std::vector<RecordedFrame> sent_;
};

TEST_F(StreamControlTest, StartStoresTheStreamAndAnswersWithStreamInfo) {
  {
    std::lock_guard lock(shared_->mutex);
    StreamState& s = shared_->stream;
    // Leftovers as from an earlier stream. Each value differs from what is expected after the
    // start, so a field the start failed to reset would be noticed.
    s.samples.push_back({now_, 20});
    s.latest_rtt_ms = 20;
    s.last_encoded = 900;
    s.last_skipped = 9;
    s.adaptive = false;
  }
  start(config_);

  EXPECT_EQ(fake_->stream_requests(), std::vector{platform::stream_params_from(config_, 3000)})
      << "the stream starts at the start bitrate";
  {
    std::lock_guard lock(shared_->mutex);
    const StreamState& s = shared_->stream;
    EXPECT_TRUE(s.stream);
    // The ceiling comes from bitrate_kbps and the target from start_bitrate_kbps: adaptation
    // starts at 3000 and has room up to 8000.
    EXPECT_EQ(s.ceiling_kbps, 8000);
    EXPECT_EQ(s.target_kbps, 3000);
    EXPECT_TRUE(s.adaptive);
    EXPECT_TRUE(s.samples.empty());
    EXPECT_EQ(s.latest_rtt_ms, std::nullopt);
    EXPECT_EQ(s.last_encoded, 0u);
    EXPECT_EQ(s.last_skipped, 0u);
  }
  EXPECT_TRUE(fake_->keep_awake());
  // The only injector call is the one that aims input at the streamed display.
  EXPECT_EQ(fake_->injector_calls(),
            (std::vector<test_support::InjectorCall>{{0, test_support::injector_call::SetTarget{display_}}}));
  EXPECT_TRUE(fake_->fit_requests().empty()) << "no virtualDisplay, no fit";

  // Called before the mutex is taken again below, because finish() locks it too.
  const auto sent = finish();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, proto::MessageKind::StreamStarted);
  // The size is that of the stream and not of the display: 2560 × 1440 scaled by 0.75 fits the
  // requested maximum of 1920 × 1080 exactly.
  const proto::StreamInfo expected{display_, 1920, 1080, 60, proto::Codec::H264};
  EXPECT_EQ(proto::parse<proto::StreamInfo>(sent[0].payload), expected);
  std::lock_guard lock(shared_->mutex);
  EXPECT_EQ(shared_->stream.info, expected);
}

TEST_F(StreamControlTest, FailedStartAnswersCaptureFailedWithTheStartsError) {
  const std::string error = "No hardware video encoder found (update your graphics driver)";
  test_support::FakeStreamScript failing;
  failing.start_error = error;
  fake_->set_stream_script(failing);
  start(config_);

  // Keeping the PC awake and aiming the injector must wait for a successful start; done earlier,
  // they would remain in effect without a stream.
  EXPECT_FALSE(fake_->keep_awake());
  EXPECT_TRUE(fake_->injector_calls().empty());
  {
    std::lock_guard lock(shared_->mutex);
    EXPECT_FALSE(shared_->stream.stream);
  }
  const auto sent = finish();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, proto::MessageKind::Error);
  // The start's error text appears in two members of the reply, with the code between them.
  EXPECT_EQ(proto::parse<proto::ErrorReply>(sent[0].payload),
            (proto::ErrorReply{error, "capture_failed", error}));
}

TEST_F(StreamControlTest, RestartStopsTheOldStreamBeforeStartingTheNew) {
  start(config_);
  start(config_);
  ASSERT_EQ(platform_->starts.size(), 2u);
  // Recorded at the moment of the second start, so it proves the order. Checking after the restart
  // would show one pipeline whichever way round it was done.
  EXPECT_EQ(platform_->starts[1].running_pipelines, 0u) << "the old pipeline still ran";
  EXPECT_FALSE(platform_->starts[1].session_holds_a_stream);

  // A restart that fails leaves no stream at all, rather than the old one.
  test_support::FakeStreamScript failing;
  failing.start_error = "boom";
  fake_->set_stream_script(failing);
  start(config_);
  EXPECT_EQ(fake_->running_pipelines(), 0u);
  std::lock_guard lock(shared_->mutex);
  EXPECT_FALSE(shared_->stream.stream);
}

TEST_F(StreamControlTest, MalformedRequestsAreIgnored) {
  // A valid stream comes first, so there is a target, a stream and an empty sample list that the
  // bad requests could disturb.
  start(config_);
  // Three kinds of bad payload: a record with members missing, JSON that is cut off, and a string
  // where a number belongs.
  control_->on_stream_config(proto::to_bytes(R"({"maxWidth":1920})"));
  control_->on_bitrate(proto::to_bytes("[1"));
  control_->on_client_stats(proto::to_bytes(R"({"rttMs":"fast"})"));
  EXPECT_EQ(fake_->stream_requests().size(), 1u);
  {
    std::lock_guard lock(shared_->mutex);
    EXPECT_TRUE(shared_->stream.stream) << "a malformed request does not stop the stream";
    EXPECT_EQ(shared_->stream.target_kbps, 3000);
    EXPECT_TRUE(shared_->stream.samples.empty());
  }
  EXPECT_EQ(finish().size(), 1u) << "only the first StreamInfo";
}

// Each case is a series of starts, each in a session that is or is not time-limited and with
// or without virtualDisplay.
TEST_F(StreamControlTest, ResolutionFitFollowsVirtualDisplayAndTimeLimit) {
  struct Start {
    bool time_limited;
    bool virtual_display;
  };
  struct Case {
    std::string name;
    std::vector<Start> starts;
    bool modes_switchable;
    std::size_t fits;      // fit requests made
    std::size_t restores;  // guards dropped
    std::size_t waits;     // settle waits
  };
  // In the first case the first start asks for a fit, gets a guard and waits once; the second
  // finds the guard and does neither, giving 1, 0, 1. In the last case no guard ever comes back,
  // so both starts ask and nobody waits: 2, 0, 0.
  const Case cases[] = {
      {"a fit is made once and its guard kept", {{false, true}, {false, true}}, true, 1, 0, 1},
      {"a start without virtualDisplay restores the mode", {{false, true}, {false, false}}, true, 1, 1, 1},
      {"a time-limited start restores the mode and does not fit",
       {{false, true}, {true, true}}, true, 1, 1, 1},
      {"a time-limited session never fits", {{true, true}, {true, true}}, true, 0, 0, 0},
      {"no mode change: no guard, no wait, asked again next time",
       {{false, true}, {false, true}}, false, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own platform, session and connection instead of the fixture's, so the
    // counters start at zero.
    auto fake = std::make_shared<FakePlatform>();
    fake->set_adapters({RecordedAdapter{{{true, {0, 0, 2560, 1440}, 60}}}});
    if (c.modes_switchable) {
      fake->set_display_modes({2560, 1440, 32, 60}, {{2560, 1440, 32, 60}, {1680, 1050, 32, 60}});
    } else {
      // Only the current mode is offered, so there is nothing the fit could switch to.
      fake->set_display_modes({2560, 1440, 32, 60}, {{2560, 1440, 32, 60}});
    }
    test_support::FakeStreamScript script;
    script.frames_per_second = 1;
    fake->set_stream_script(script);
    auto shared = std::make_shared<SessionShared>();
    shared->authorized = true;
    RecordingConnection connection;
    auto injector = fake->new_input_injector();
    std::vector<std::chrono::milliseconds> waits;
    {
      StreamControl control(fake, shared, *injector, connection.sender(), [this] { return now_; },
                            [&](std::chrono::milliseconds d) { waits.push_back(d); });
      proto::StreamConfig config = config_;
      // Names the display explicitly, so that the recorded fit request can be compared with
      // display 0.
      config.display_id = 0;
      for (const Start& s : c.starts) {
        {
          std::lock_guard lock(shared->mutex);
          shared->time_limited = s.time_limited;
        }
        control.on_stream_config(json_bytes(s.virtual_display ? with_virtual_display(config) : config));
      }
      EXPECT_EQ(fake->fit_requests().size(), c.fits);
      if (!fake->fit_requests().empty()) {
        EXPECT_EQ(fake->fit_requests()[0], (test_support::FitRequest{0, 1280, 800}))
            << "the fit is for the virtual display's size on the requested display";
      }
      // Read while the session state still holds its guard. Clearing that state at the end of the
      // case drops the guard, which would count as one more restore.
      EXPECT_EQ(fake->mode_restores(), c.restores);
      // Expects c.waits entries of the same delay; for a count of 0 that is an empty list.
      EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(c.waits, kFitSettleDelay));
    }
    std::lock_guard lock(shared->mutex);
    // Ends the stream and drops any guard before the case's connection is destroyed, as the
    // running pipeline still holds a send handle.
    shared->stream = StreamState{};
  }
}

TEST_F(StreamControlTest, StopDropsTheStreamAndKeepsTheFit) {
  start(with_virtual_display(config_));
  // Makes sure a mode change really took place; without one, the zero restores below would hold
  // for any behaviour.
  ASSERT_EQ(fake_->mode_changes().size(), 1u);
  control_->on_stop();
  EXPECT_EQ(fake_->running_pipelines(), 0u);
  EXPECT_EQ(fake_->mode_restores(), 0u);
  // Stopping again with no stream must be harmless and must still not give up the guard, so the
  // next fitted start need not switch modes again.
  control_->on_stop();
  control_->on_key_frame();  // no stream: nothing to ask
  std::lock_guard lock(shared_->mutex);
  EXPECT_FALSE(shared_->stream.stream);
  EXPECT_TRUE(shared_->stream.fit_guard);
}

// Key frame and bitrate requests reach the stream's shared record at once.
TEST_F(StreamControlTest, KeyFrameAndBitrateRequestsReachTheStream) {
  // A hand-made stream whose shared record the test also holds. No thread runs behind it, so
  // nothing else can take a request before the test does.
  auto pipeline = std::make_shared<platform::StreamShared>(3000);
  pipeline->take_key_frame_request();  // the first frame's request
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stream.stream.emplace(platform::StreamFacts{display_, {}, 1920, 1080, 60, true},
                                   pipeline, std::thread(), std::make_shared<std::atomic<bool>>());
    shared_->stream.ceiling_kbps = 8000;
    shared_->stream.target_kbps = 3000;
  }
  control_->on_key_frame();
  // Taking a request also clears it. As the initial one was taken above, this can only be the
  // request from on_key_frame().
  EXPECT_TRUE(pipeline->take_key_frame_request());

  struct Case {
    proto::BitrateUpdate update;
    std::uint64_t to_stream;
  };
  // 12000 lies above the old ceiling of 8000 and still goes through, because an update sets the
  // ceiling itself. For -1 the stream is given 0, since its rate is unsigned, while the session
  // state keeps -1 as sent.
  const Case cases[] = {{{5000, false}, 5000}, {{12000, true}, 12000}, {{-1, true}, 0}};
  for (const Case& c : cases) {
    control_->on_bitrate(json_bytes(c.update));
    EXPECT_EQ(pipeline->take_bitrate_change(), c.to_stream) << c.update.bitrate_kbps;
    // Locked only after on_bitrate() has returned, and released at the end of each round before
    // the next call.
    std::lock_guard lock(shared_->mutex);
    EXPECT_EQ(shared_->stream.ceiling_kbps, c.update.bitrate_kbps);
    EXPECT_EQ(shared_->stream.target_kbps, c.update.bitrate_kbps);
    EXPECT_EQ(shared_->stream.adaptive, c.update.adaptive);
  }
}

TEST_F(StreamControlTest, ClientStatsKeepThe30SecondWindowAndTheLatest) {
  // Only the round-trip time varies between reports; the time a sample is received comes from
  // now_, not from the message.
  const auto report = [&](double rtt) {
    control_->on_client_stats(json_bytes(proto::ClientStats{60, rtt}));
  };
  report(20);
  now_ += 10s;
  report(35);
  now_ += 20s;
  // The samples are now 30, 20 and 0 seconds old. The one of exactly 30 seconds is dropped, so the
  // limit itself lies outside the window and 35 and 50 remain.
  report(50);  // the first sample is now 30 s old
  std::lock_guard lock(shared_->mutex);
  const StreamState& s = shared_->stream;
  ASSERT_EQ(s.samples.size(), 2u);
  EXPECT_EQ(s.samples[0].rtt_ms, 35);
  EXPECT_EQ(s.samples[1].rtt_ms, 50);
  EXPECT_EQ(s.samples[1].received, now_);
  EXPECT_EQ(s.latest_rtt_ms, 50);
}

}  // namespace
}  // namespace pellux::host::session
