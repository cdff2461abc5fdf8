#include "session/stream_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_name.h"
#include "msg/codec.h"
#include "support/fake_platform.h"
#include "support/recording_connection.h"

namespace pellux::host::session {
namespace {

using namespace std::chrono_literals;
using platform::RecordedAdapter;
using proto::MessageKind;
using test_support::FakeCursor;
using test_support::FakeCursorShape;
using test_support::FakePlatform;
using test_support::RecordedFrame;
using test_support::RecordingConnection;

std::shared_ptr<store::SettingsStore> settings_with_sync(bool sync_clipboard) {
  store::Settings settings;
  settings.sync_clipboard = sync_clipboard;
  // These tests never save, so the folder is never touched.
  return std::make_shared<store::SettingsStore>("unused-settings-folder", settings);
}

// Messages as (kind, payload text), so that a failure prints the JSON.
using Sent = std::vector<std::pair<MessageKind, std::string>>;

template <class Record>
std::pair<MessageKind, std::string> message(MessageKind kind, const Record& record) {
  return {kind, proto::to_json(record)};
}

// An authorized session streaming the PC's one display through a hand-made stream handle
// whose counters the test moves itself. Ticks are driven by hand on a hand-set clock; a
// marker message sent from the same thread between the steps of a test shows which step
// each message belongs to.
class Streaming {
 public:
  explicit Streaming(bool sync_clipboard = true) {
    fake->set_adapters({RecordedAdapter{{{true, {0, 0, 1920, 1080}, 60}}}});
    display = fake->list_displays().at(0);
    shared->authorized = true;
    StreamState& s = shared->stream;
    s.stream.emplace(platform::StreamFacts{display, {0, 0, 1920, 1080}, 1920, 1080, 60, true},
                     pipeline, std::thread(), std::make_shared<std::atomic<bool>>());
    s.info = proto::StreamInfo{display, 1920, 1080, 60, proto::Codec::H264};
    s.ceiling_kbps = 8000;
    s.target_kbps = 8000;
    s.adaptive = true;
    ticker.emplace(fake, settings_with_sync(sync_clipboard), shared, connection.sender(),
                   [this] { return now; });
    marker.emplace(connection.sender());
  }
  Streaming(const Streaming&) = delete;
  Streaming& operator=(const Streaming&) = delete;
  ~Streaming() { finish(); }

  void ticks(int n) {
    for (int i = 0; i < n; ++i) ticker->tick();
  }
  void encode(std::uint64_t encoded, std::uint64_t skipped) {
    for (std::uint64_t i = 0; i < encoded; ++i) pipeline->count_encoded();
    for (std::uint64_t i = 0; i < skipped; ++i) pipeline->count_congestion_skip();
  }
  template <class F>
  void locked(F&& f) {
    std::lock_guard lock(shared->mutex);
    f(*shared);
  }
  void mark() { marker->send(MessageKind::Pong, {}); }

  // Ends the ticker; every message sent, split at the marks.
  std::vector<Sent> steps() {
    finish();
    std::vector<Sent> out(1);
    for (const RecordedFrame& f : connection.frames()) {
      if (f.kind == MessageKind::Pong) {
        out.emplace_back();
      } else {
        out.back().emplace_back(f.kind, std::string(proto::as_text(f.payload)));
      }
    }
    return out;
  }
  Sent sent_of(MessageKind kind) {
    Sent out;
    for (const Sent& step : steps()) {
      for (const auto& m : step) {
        if (m.first == kind) out.push_back(m);
      }
    }
    return out;
  }

  std::shared_ptr<FakePlatform> fake = std::make_shared<FakePlatform>();
  std::shared_ptr<SessionShared> shared = std::make_shared<SessionShared>();
  std::shared_ptr<platform::StreamShared> pipeline = std::make_shared<platform::StreamShared>(8000);
  RecordingConnection connection;
  SteadyClock::time_point now = SteadyClock::time_point{} + 1h;
  proto::DisplayInfo display;
  std::optional<StreamTicker> ticker;

 private:
  void finish() {
    ticker.reset();
    marker.reset();
    connection.finish();
  }
  std::optional<proto::FrameSender> marker;
};

TEST(StreamTicker, DoesNothingUnlessAuthorizedAndStreamingAKnownDisplay) {
  const std::vector<std::pair<std::string, std::function<void(SessionShared&)>>> cases = {
      {"not authorized", [](SessionShared& s) { s.authorized = false; }},
      {"no stream", [](SessionShared& s) { s.stream.stream.reset(); }},
      {"no display", [](SessionShared& s) { s.stream.info.reset(); }},
  };
  for (const auto& [name, setup] : cases) {
    SCOPED_TRACE(name);
    Streaming s;
    s.fake->set_cursor(FakeCursor{0.5, 0.5, true, std::nullopt});
    s.fake->user_copies_text("copied on the PC");
    s.encode(60, 30);
    s.locked(setup);
    for (int i = 0; i < 90; ++i) {  // three clipboard checks and a statistics round
      s.now += kStreamTick * 2;
      s.ticks(1);
    }
    EXPECT_TRUE(s.fake->cursor_polls().empty());
    EXPECT_EQ(s.steps(), std::vector<Sent>(1));
  }
}

TEST(StreamTicker, SendsTheCursorOnTheFirstSampleAndOnRealChanges) {
  const platform::CursorShape arrow{{1, 2, 3}, 32, 32, 4, 5};
  const platform::CursorShape beam{{4, 5, 6}, 16, 24, 8, 12};
  struct Step {
    std::optional<FakeCursor> cursor;
    bool image;  // CursorImage expected
    bool state;  // CursorState expected
  };
  const Step steps[] = {
      {FakeCursor{0.5, 0.5, true, FakeCursorShape{1, arrow}}, true, true},  // the first sample
      {FakeCursor{0.50005, 0.5, true, FakeCursorShape{1, arrow}}, false, false},
      {FakeCursor{0.50011, 0.5, true, FakeCursorShape{1, arrow}}, false, true},
      {FakeCursor{0.50017, 0.50009, true, FakeCursorShape{1, arrow}}, false, false},
      {FakeCursor{0.50023, 0.50009, true, FakeCursorShape{1, arrow}}, false, true},  // a drift adds up
      {FakeCursor{0.50023, 0.50009, false, FakeCursorShape{1, arrow}}, false, true},
      {FakeCursor{0.50023, 0.50009, false, FakeCursorShape{2, beam}}, true, false},
      {std::nullopt, false, false},  // the pointer can't be read
      {FakeCursor{0.50023, 0.50009, false, FakeCursorShape{2, beam}}, false, false},
  };
  Streaming s;
  std::vector<Sent> expected(1);
  for (const Step& step : steps) {
    s.fake->set_cursor(step.cursor);
    s.ticks(1);
    s.mark();
    Sent& e = expected.back();
    if (step.image) {
      const platform::CursorShape& shape = step.cursor->shape->shape;
      e.push_back(message(MessageKind::CursorShape,
                          proto::CursorImage{shape.png, shape.width, shape.height, shape.hot_x,
                                             shape.hot_y}));
    }
    if (step.state) {
      e.push_back(message(MessageKind::CursorPosition,
                          proto::CursorState{step.cursor->x, step.cursor->y, step.cursor->visible}));
    }
    expected.emplace_back();
  }
  EXPECT_EQ(s.steps(), expected);
  EXPECT_EQ(s.fake->cursor_polls(), std::vector<platform::DisplayId>(std::size(steps), s.display.id));
}

TEST(StreamTicker, SendsEachPcClipboardChangeOnceOnTheThirtiethTick) {
  Streaming s;
  s.fake->user_copies_text("first");
  s.ticks(29);
  s.mark();
  s.ticks(1);
  s.mark();
  s.ticks(30);  // no change since
  s.mark();
  s.fake->user_copies_text("second");
  s.ticks(30);
  const std::vector<Sent> expected = {
      {},
      {message(MessageKind::ClipboardText, proto::ClipboardMessage{"first"})},
      {},
      {message(MessageKind::ClipboardText, proto::ClipboardMessage{"second"})},
  };
  EXPECT_EQ(s.steps(), expected);
}

TEST(StreamTicker, ClipboardRule) {
  const std::string longest(kMaxClipboardTextBytes, 'x');
  const proto::Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
  struct Case {
    std::string name;
    bool sync_clipboard;
    std::function<void(Streaming&)> setup;
    Sent expected;
  };
  const std::vector<Case> cases = {
      {"text", true, [](Streaming& s) { s.fake->user_copies_text("hello"); },
       {message(MessageKind::ClipboardText, proto::ClipboardMessage{"hello"})}},
      {"999,999 bytes of text", true, [&](Streaming& s) { s.fake->user_copies_text(longest); },
       {message(MessageKind::ClipboardText, proto::ClipboardMessage{longest})}},
      {"1,000,000 bytes of text are not sent", true,
       [&](Streaming& s) { s.fake->user_copies_text(longest + "x"); }, {}},
      {"empty text is not sent, nor an image instead", true,
       [](Streaming& s) { s.fake->user_copies_text(""); }, {}},
      {"an image when there is no text", true, [&](Streaming& s) { s.fake->user_copies_image(png); },
       {{MessageKind::ClipboardImage, std::string(proto::as_text(png))}}},
      {"an empty clipboard sends nothing", true, [](Streaming&) {}, {}},
      {"the client's own clipboard is not echoed", true,
       [](Streaming& s) {
         s.fake->write_clipboard_text("from the phone");
         const std::uint32_t applied = s.fake->clipboard_sequence();
         s.locked([&](SessionShared& shared) { shared.applied_clipboard_sequence = applied; });
       },
       {}},
      {"a time-limited session gets nothing", true,
       [](Streaming& s) {
         s.fake->user_copies_text("secret");
         s.locked([](SessionShared& shared) { shared.time_limited = true; });
       },
       {}},
      {"sync_clipboard off sends nothing", false,
       [](Streaming& s) { s.fake->user_copies_text("hello"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streaming s(c.sync_clipboard);
    c.setup(s);
    s.ticks(static_cast<int>(kClipboardTickInterval));
    EXPECT_EQ(s.steps().front(), c.expected);
  }
}

// Rounds come a second after the previous one, measured on the injected clock. With
// adaptive off the target stays where the client put it even when a cut would apply.
TEST(StreamTicker, SendsCountersEverySecondWithoutAdaptingWhenNotAdaptive) {
  struct Step {
    std::chrono::milliseconds at;  // since the ticker was made
    std::uint64_t encoded, skipped;  // counted by the pipeline before the tick
    std::optional<proto::StreamCounters> round;
  };
  const Step steps[] = {
      {999ms, 30, 10, std::nullopt},
      {1000ms, 0, 0, proto::StreamCounters{6000, 30, 10}},
      {1999ms, 60, 0, std::nullopt},
      {2000ms, 0, 0, proto::StreamCounters{6000, 60, 0}},
      {3500ms, 15, 0, proto::StreamCounters{6000, 15, 0}},
      {4400ms, 0, 0, std::nullopt},  // 0.9 s after the previous round
      {4500ms, 0, 0, proto::StreamCounters{6000, 0, 0}},
  };
  Streaming s;
  s.locked([](SessionShared& shared) {
    shared.stream.adaptive = false;
    shared.stream.target_kbps = 6000;
    shared.stream.samples.push_back({SteadyClock::time_point{}, 20});
    shared.stream.latest_rtt_ms = 300;
  });
  const SteadyClock::time_point start = s.now;
  std::vector<Sent> expected(1);
  for (const Step& step : steps) {
    s.now = start + step.at;
    s.encode(step.encoded, step.skipped);
    s.ticks(1);
    s.mark();
    if (step.round) expected.back().push_back(message(MessageKind::StreamStats, *step.round));
    expected.emplace_back();
  }
  EXPECT_EQ(s.pipeline->take_bitrate_change(), std::nullopt);
  s.locked([](SessionShared& shared) { EXPECT_EQ(shared.stream.target_kbps, 6000); });
  EXPECT_EQ(s.steps(), expected);
}

// The rounds of an adaptive stream store the new target, pass it to the stream and report it.
TEST(StreamTicker, AdaptiveRoundsCutTheTargetAndPassItOn) {
  struct Round {
    std::chrono::milliseconds at;
    std::uint64_t encoded, skipped;
    std::optional<double> rtt;  // a ClientStats report before the round
    std::int64_t target;
    std::optional<std::uint64_t> passed;  // what the stream was given
  };
  const Round rounds[] = {
      {1000ms, 30, 10, std::nullopt, 5600, 5600},  // skip cut
      {2000ms, 60, 0, 20, 5600, std::nullopt},     // the first good round
      {3000ms, 60, 0, 100, 4200, 4200},            // 20 → 100 ms: delay cut
      {4000ms, 60, 0, 100, 4200, std::nullopt},    // 1 s after that cut: no second cut
      {5000ms, 60, 0, 100, 3150, 3150},            // 2 s after it
  };
  Streaming s;
  s.locked([](SessionShared& shared) { shared.stream.target_kbps = 8000; });
  const SteadyClock::time_point start = s.now;
  std::vector<proto::StreamCounters> expected;
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.at.count());
    s.now = start + r.at;
    s.encode(r.encoded, r.skipped);
    if (r.rtt) {
      s.locked([&](SessionShared& shared) {
        shared.stream.samples.push_back({s.now, *r.rtt});
        shared.stream.latest_rtt_ms = *r.rtt;
      });
    }
    s.ticks(1);
    EXPECT_EQ(s.pipeline->take_bitrate_change(), r.passed);
    s.locked([&](SessionShared& shared) { EXPECT_EQ(shared.stream.target_kbps, r.target); });
    expected.push_back({r.target, static_cast<double>(r.encoded), static_cast<std::int64_t>(r.skipped)});
  }
  s.locked([&](SessionShared& shared) { EXPECT_EQ(shared.stream.last_delay_cut, start + 5000ms); });
  Sent sent_expected;
  for (const auto& c : expected) sent_expected.push_back(message(MessageKind::StreamStats, c));
  EXPECT_EQ(s.sent_of(MessageKind::StreamStats), sent_expected);
}

// Sets its promise when destroyed: the thread's callable, and with it this, is destroyed
// when the thread has ended.
struct EndProbe {
  std::shared_ptr<std::promise<void>> ended = std::make_shared<std::promise<void>>();
  EndProbe() = default;
  EndProbe(const EndProbe&) = default;
  EndProbe(EndProbe&& other) noexcept : ended(std::exchange(other.ended, nullptr)) {}
  ~EndProbe() {
    if (ended && ended.use_count() == 1) ended->set_value();
  }
};

TEST(StreamThread, TicksOnVcStreamUntilTheSessionStopsRunning) {
  Streaming s;
  s.fake->set_cursor(FakeCursor{0.5, 0.5, true, std::nullopt});
  RunningFlag running = std::make_shared<std::atomic<bool>>(true);
  auto names = std::make_shared<std::vector<std::string>>();  // written by the thread only
  EndProbe probe;
  std::future<void> ended = probe.ended->get_future();
  auto thread = StreamThread::start(
      std::move(*s.ticker), running,
      [running, names, probe = std::move(probe)](std::chrono::milliseconds d) {
        EXPECT_EQ(d, kStreamTick);
        names->push_back(proto::current_thread_name());
        if (names->size() == 3) running->store(false);
      });
  s.ticker.reset();
  ASSERT_TRUE(thread) << thread.error();
  ASSERT_EQ(ended.wait_for(test_support::kWaitGuard), std::future_status::ready)
      << "the thread went on after the running flag cleared";
  EXPECT_EQ(*names, std::vector<std::string>(3, "vc-stream"));
  EXPECT_EQ(s.fake->cursor_polls().size(), 3u);
}

TEST(StreamThread, RequestStopEndsItWhileTheSessionRuns) {
  Streaming s;
  RunningFlag running = std::make_shared<std::atomic<bool>>(true);
  auto first_sleep = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  EndProbe probe;
  std::future<void> ended = probe.ended->get_future();
  auto thread = StreamThread::start(
      std::move(*s.ticker), running,
      [first_sleep, once, probe = std::move(probe)](std::chrono::milliseconds) {
        std::call_once(*once, [&] { first_sleep->set_value(); });
        std::this_thread::sleep_for(1ms);
      });
  s.ticker.reset();
  ASSERT_TRUE(thread) << thread.error();
  first_sleep->get_future().wait();
  thread->request_stop();
  EXPECT_EQ(ended.wait_for(test_support::kWaitGuard), std::future_status::ready);
  EXPECT_TRUE(running->load());
}

TEST(StreamThread, AStopEndsTheWaitBetweenTicksAtOnce) {
  // A period of a day: the thread ticks once at its start and then waits; destroying it must
  // not wait out the period (a session's end would otherwise wait for the next tick).
  Streaming s;
  s.fake->set_cursor(FakeCursor{0.5, 0.5, true, std::nullopt});
  RunningFlag running = std::make_shared<std::atomic<bool>>(true);
  auto thread = StreamThread::start(std::move(*s.ticker), running, {}, std::chrono::hours(24));
  s.ticker.reset();
  ASSERT_TRUE(thread) << thread.error();
  const auto deadline = std::chrono::steady_clock::now() + test_support::kWaitGuard;
  while (s.fake->cursor_polls().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(s.fake->cursor_polls().size(), 1u);
  std::optional<StreamThread> running_thread;
  running_thread.emplace(std::move(*thread));
  auto stopped = std::async(std::launch::async, [&running_thread] { running_thread.reset(); });
  EXPECT_EQ(stopped.wait_for(test_support::kWaitGuard), std::future_status::ready)
      << "the stream thread waited out its period after the stop";
  EXPECT_EQ(s.fake->cursor_polls().size(), 1u);
  EXPECT_TRUE(running->load());
}

}  // namespace
}  // namespace pellux::host::session
