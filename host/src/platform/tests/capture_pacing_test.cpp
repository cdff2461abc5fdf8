#include "platform/capture_pacing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/stream_shared.h"

namespace pellux::host::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const MediaTime kT0 = MediaTime{} + 100s;

TEST(CapturePacing, IntervalAndHalfIntervalWait) {
  struct Case {
    std::uint32_t fps;
    nanoseconds interval;
    milliseconds half_wait;
  };
  const Case cases[] = {
      {60, 16'666'666ns, 8ms}, {120, 8'333'333ns, 4ms}, {10, 100ms, 50ms},
      {30, 33'333'333ns, 16ms}, {75, 13'333'333ns, 6ms},
      {1500, 666'666ns, 1ms},  // less than a whole millisecond: the wait is still 1 ms
  };
  for (const Case& c : cases) {
    const PacingState s = make_pacing_state(c.fps);
    EXPECT_EQ(s.interval, c.interval) << c.fps;
    EXPECT_EQ(s.half_wait, c.half_wait) << c.fps;
    EXPECT_EQ(acquire_timeout(s), c.half_wait) << "nothing in flight at " << c.fps;
  }
}

TEST(CapturePacing, CongestionBudgetIsAnEighthOfASecondOfTheTarget) {
  struct Case {
    std::uint64_t kbps;
    std::uint64_t budget;
  };
  const Case cases[] = {
      {1000, 15625}, {100, 8192},     {50000, 262144}, {8000, 125000},
      {524, 8192},   {525, 8203},     {16777, 262140}, {16778, 262144},
      {0, 8192},     {200000, 262144},
  };
  for (const Case& c : cases) EXPECT_EQ(congestion_budget_bytes(c.kbps), c.budget) << c.kbps;
}

// ---- Recorded timelines: one row per pass of the loop, as a backend runs it: the encoder
// events drained, the capture's time-out asked for, the capture outcome, the decision. A row
// whose decision is an encode or a repeat is submitted successfully.

constexpr PaceDecision wait_ms(int ms) { return {PaceAction::kWait, milliseconds{ms}, 0}; }
constexpr PaceDecision encode(std::uint32_t slot) { return {PaceAction::kEncode, 0ms, slot}; }
constexpr PaceDecision repeat(std::uint32_t slot) { return {PaceAction::kRepeat, 0ms, slot}; }
constexpr PaceDecision kSkip{PaceAction::kCongestionSkip, 0ms, 0};

struct Pass {
  microseconds at;           // the pass's instant after kT0
  int need_inputs;           // METransformNeedInput events drained this pass
  int outputs;               // outputs handled this pass
  milliseconds acquire;      // the capture time-out the pass asks for
  CaptureEvent capture;
  PaceDecision expected;
  std::uint64_t queued = 0;  // the outgoing queue's byte counter
  std::uint64_t kbps = 1000;
  bool key_frame = false;    // a key-frame request waits
};

void replay(std::uint32_t fps, const std::vector<Pass>& passes) {
  PacingState s = make_pacing_state(fps);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const Pass& p = passes[i];
    const MediaTime now = kT0 + p.at;
    SCOPED_TRACE(testing::Message() << "pass " << i << " at " << p.at.count() << " us");
    for (int n = 0; n < p.outputs; ++n) on_output_handled(s.encoder, now);
    for (int n = 0; n < p.need_inputs; ++n) on_need_input(s.encoder);
    EXPECT_EQ(acquire_timeout(s), p.acquire);
    on_capture(s, p.capture, now);
    const PaceDecision d = decide(s, {p.queued, p.kbps, p.key_frame}, now);
    ASSERT_EQ(d, p.expected);
    // The encoder-side gate alone (what a backend checks before an X11 copy) agrees with the
    // decision: open whenever a frame goes or waits only for the queue, shut whenever a
    // pending image is held back.
    if (d.action != PaceAction::kWait) {
      EXPECT_TRUE(submit_allowed(s, now));
    }
    if (s.pending && d == wait_ms(0)) {
      EXPECT_FALSE(submit_allowed(s, now));
    }
    on_submitted(s, d, now);
  }
}

constexpr auto kNew = CaptureEvent::kNewImage;
constexpr auto kNone = CaptureEvent::kTimeout;

TEST(CapturePacing, StillDesktopEncodesOnceThenRepeatsTwice) {
  replay(60, {
      {0ms, 1, 0, 8ms, kNew, encode(0)},
      {5ms, 1, 1, 8ms, kNone, wait_ms(1)},
      {199ms, 0, 0, 8ms, kNone, wait_ms(1)},   // 199 ms after the capture
      {200ms, 0, 0, 8ms, kNone, repeat(1)},    // 200 ms after the capture, 200 after the encode
      {205ms, 1, 1, 8ms, kNone, wait_ms(1)},
      {319ms, 0, 0, 8ms, kNone, wait_ms(1)},   // 119 ms after the first repeat
      {320ms, 0, 0, 8ms, kNone, repeat(2)},
      {325ms, 1, 1, 8ms, kNone, wait_ms(1)},
      {2000ms, 0, 0, 8ms, kNone, wait_ms(1)},  // the budget is spent
      {2100ms, 0, 0, 8ms, CaptureEvent::kNoChange, wait_ms(1)},  // a pointer-only update
      {2200ms, 0, 0, 8ms, CaptureEvent::kSourceLost, wait_ms(1)},
      {2400ms, 0, 0, 8ms, CaptureEvent::kNoSource, wait_ms(1)},
      {2500ms, 0, 0, 8ms, kNew, encode(0)},  // the ring wraps after three slots
      {2700ms, 1, 1, 8ms, kNone, repeat(1)},  // a new capture refills the budget
  });
}

// On a desktop that stays still, a key-frame request is answered with one more repeat even
// though the budget is spent (the repeat's timing rules still hold); without a request
// nothing is encoded.
TEST(CapturePacing, KeyFrameRequestOnAStillDesktopGetsARepeatPastTheBudget) {
  replay(60, {
      {0ms, 1, 0, 8ms, kNew, encode(0)},
      {200ms, 1, 1, 8ms, kNone, repeat(1)},
      {320ms, 1, 1, 8ms, kNone, repeat(2)},
      {2000ms, 1, 1, 8ms, kNone, wait_ms(1)},  // the budget is spent
      {2001ms, 0, 0, 8ms, kNone, repeat(0), 0, 1000, true},
      {2005ms, 1, 1, 8ms, kNone, wait_ms(1)},  // the request was taken with that repeat
      {2100ms, 0, 0, 8ms, kNone, wait_ms(1), 0, 1000, true},  // 99 ms after the last encode
      {2125ms, 0, 0, 8ms, kNone, repeat(1), 0, 1000, true},
      {3000ms, 1, 1, 8ms, kNone, wait_ms(1)},
  });
}

TEST(CapturePacing, RepeatWaits120MsAfterAnEncodeThatCameLateAfterItsCapture) {
  replay(60, {
      {0ms, 0, 0, 8ms, kNew, wait_ms(0)},  // the encoder has not asked for input yet
      {150ms, 1, 0, 8ms, kNone, encode(0)},  // still pending: encoded without a new image
      {155ms, 1, 1, 8ms, kNone, wait_ms(1)},
      {269ms, 0, 0, 8ms, kNone, wait_ms(1)},  // 269 after the capture but 119 after the encode
      {270ms, 0, 0, 8ms, kNone, repeat(1)},
  });
}

TEST(CapturePacing, EncoderGatesTheSubmit) {
  replay(60, {
      {0ms, 2, 0, 8ms, kNew, encode(0)},
      {10ms, 0, 0, 1ms, kNew, wait_ms(0)},        // less than one interval since the encode
      {16666us, 0, 0, 1ms, kNone, wait_ms(0)},    // 16.666 ms: still short of 16.666666
      {16667us, 0, 0, 1ms, kNone, encode(1)},     // the image of 10 ms, still pending
      {40ms, 1, 0, 1ms, kNew, wait_ms(0)},        // two in flight
      {41ms, 0, 1, 1ms, kNone, encode(2)},        // one came out
      {60ms, 0, 0, 1ms, kNew, wait_ms(0)},        // the encoder has not asked for more input
      {61ms, 1, 2, 8ms, kNone, encode(0)},
  });
}

TEST(CapturePacing, CongestionSkipsKeepTheImagePending) {
  // 1000 kbps: budget 15625 bytes; 50000 kbps: 262144.
  replay(30, {
      {0ms, 1, 0, 16ms, kNew, encode(0), 0},
      {5ms, 1, 1, 16ms, kNone, wait_ms(1), 0},
      {40ms, 0, 0, 16ms, kNew, kSkip, 15626},
      {56ms, 0, 0, 16ms, kNone, kSkip, 20000},  // no new image, the old one still waits
      {72ms, 0, 0, 16ms, kNone, encode(1), 15625},  // at the budget is not above it
      {110ms, 1, 1, 16ms, kNew, encode(2), 200000, 50000},  // a higher target, a larger budget
      {310ms, 1, 1, 16ms, kNone, kSkip, 30000},  // a due repeat is held back as well
      {311ms, 0, 0, 16ms, kNone, repeat(0), 0},
      {431ms, 1, 1, 16ms, kNone, repeat(1), 0},  // the skip did not spend the budget
  });
}

// ---- A simulated loop: a fake clock, a scripted desktop and a fake encoder that answers
// every input with one output and one new request after `latency`.

struct Submitted {
  nanoseconds at;
  PaceAction action;
  bool key_frame;
};

class LoopSim {
 public:
  LoopSim(std::uint32_t fps, std::vector<nanoseconds> changes)
      : state_(make_pacing_state(fps)), changes_(changes.begin(), changes.end()) {
    on_need_input(state_.encoder);  // an asynchronous encoder asks once it has started
  }

  // The queue's byte counter as a function of the time since kT0.
  std::function<std::uint64_t(nanoseconds)> queued = [](nanoseconds) { return 0; };
  // A session thread's key-frame request, raised at the first pass at or after it.
  std::optional<nanoseconds> key_frame_request_at;
  nanoseconds latency = 3ms;

  void run_until(nanoseconds end) {
    while (now_ < end) pass();
  }

  const std::vector<Submitted>& submitted() const { return submitted_; }
  std::vector<nanoseconds> skips() const { return skips_; }

 private:
  void pass() {
    while (!outputs_due_.empty() && outputs_due_.front() <= now_) {
      outputs_due_.pop_front();
      on_output_handled(state_.encoder, kT0 + now_);
      on_need_input(state_.encoder);
    }
    if (key_frame_request_at && now_ >= *key_frame_request_at) {
      shared_.request_key_frame();
      key_frame_request_at.reset();
    }
    EXPECT_EQ(check_encoder_stall(state_.encoder, kT0 + now_), std::nullopt);

    // The capture returns as soon as the desktop changes, or after its time-out.
    const nanoseconds deadline = now_ + acquire_timeout(state_);
    CaptureEvent event = CaptureEvent::kTimeout;
    if (!changes_.empty() && changes_.front() <= deadline) {
      now_ = std::max(now_, changes_.front());
      while (!changes_.empty() && changes_.front() <= now_) changes_.pop_front();
      event = CaptureEvent::kNewImage;
    } else {
      now_ = deadline;
    }
    on_capture(state_, event, kT0 + now_);

    const PaceDecision d =
        decide(state_, {queued(now_), shared_.target_bitrate_kbps()}, kT0 + now_);
    switch (d.action) {
      case PaceAction::kWait:
        now_ += d.wait;
        break;
      case PaceAction::kCongestionSkip:
        shared_.count_congestion_skip();
        skips_.push_back(now_);
        break;
      case PaceAction::kEncode:
      case PaceAction::kRepeat:
        submitted_.push_back({now_, d.action, shared_.take_key_frame_request()});
        on_submitted(state_, d, kT0 + now_);
        shared_.count_encoded();
        outputs_due_.push_back(now_ + latency);
        break;
    }
  }

  PacingState state_;
  std::deque<nanoseconds> changes_;
  std::deque<nanoseconds> outputs_due_;
  StreamShared shared_{1000};
  nanoseconds now_{0};
  std::vector<Submitted> submitted_;
  std::vector<nanoseconds> skips_;
};

TEST(CapturePacingLoop, StillDesktopGivesOneEncodeAndTwoRepeatsThenNothing) {
  LoopSim sim(60, {0ns});
  sim.run_until(10s);
  const auto& out = sim.submitted();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].at, 0ns);
  EXPECT_EQ(out[0].action, PaceAction::kEncode);
  EXPECT_TRUE(out[0].key_frame) << "the first frame of a stream is a key frame";
  EXPECT_EQ(out[1].action, PaceAction::kRepeat);
  EXPECT_EQ(out[2].action, PaceAction::kRepeat);
  // No sooner than the rule allows, and no later than one idle pass (8 + 1 ms) after that.
  EXPECT_GE(out[1].at, 200ms);
  EXPECT_LE(out[1].at, 209ms);
  EXPECT_GE(out[2].at - out[1].at, 120ms);
  EXPECT_LE(out[2].at - out[1].at, 129ms);
  EXPECT_FALSE(out[1].key_frame || out[2].key_frame);
}

TEST(CapturePacingLoop, DesktopChangingAtTheFrameRateIsEncodedOnArrival) {
  const nanoseconds interval = frame_interval(60);
  std::vector<nanoseconds> changes;
  for (int k = 0; k < 120; ++k) changes.push_back(k * interval);
  LoopSim sim(60, changes);
  sim.run_until(changes.back() + 1ms);

  ASSERT_EQ(sim.submitted().size(), changes.size());
  for (std::size_t k = 0; k < changes.size(); ++k) {
    EXPECT_EQ(sim.submitted()[k].at, changes[k]) << k;
    EXPECT_EQ(sim.submitted()[k].action, PaceAction::kEncode) << k;
  }
}

TEST(CapturePacingLoop, DesktopFasterThanTheFrameRateIsCappedAtOneEncodePerInterval) {
  const nanoseconds interval = frame_interval(30);
  std::vector<nanoseconds> changes;
  for (int k = 0; k < 240; ++k) changes.push_back(k * 4ms);  // 250 Hz for 0.96 s
  LoopSim sim(30, changes);
  sim.run_until(960ms);

  const auto& out = sim.submitted();
  ASSERT_FALSE(out.empty());
  for (std::size_t k = 1; k < out.size(); ++k) {
    EXPECT_GE(out[k].at - out[k - 1].at, interval) << k;
    // An image is always waiting, so the gap never exceeds the interval by more than the
    // 4 ms until the next change.
    EXPECT_LE(out[k].at - out[k - 1].at, interval + 4ms) << k;
  }
}

TEST(CapturePacingLoop, CongestionHoldsEncodesBackAndAKeyFrameRequestWaitsForTheNextEncode) {
  const nanoseconds interval = frame_interval(30);
  std::vector<nanoseconds> changes;
  for (int k = 0; k < 30; ++k) changes.push_back(k * interval);
  LoopSim sim(30, changes);
  // More than the 15625-byte budget of 1000 kbps from 100 ms to 300 ms.
  sim.queued = [](nanoseconds t) -> std::uint64_t {
    return t >= 100ms && t < 300ms ? 40000 : 0;
  };
  sim.key_frame_request_at = 150ms;
  sim.run_until(1s);

  ASSERT_FALSE(sim.skips().empty());
  for (nanoseconds t : sim.skips()) {
    EXPECT_GE(t, 100ms);
    EXPECT_LT(t, 300ms);
  }

  std::optional<Submitted> first_after;
  for (const Submitted& s : sim.submitted()) {
    EXPECT_FALSE(s.at >= 100ms && s.at < 300ms) << "encoded while congested at " << s.at.count();
    if (s.at >= 300ms && !first_after) first_after = s;
  }
  ASSERT_TRUE(first_after);
  // The image that waited is sent as soon as the queue is below the budget, within one
  // capture wait, and it carries the key frame asked for during the congestion.
  EXPECT_LE(first_after->at, 300ms + 16ms + 1ms);
  EXPECT_TRUE(first_after->key_frame);
}

}  // namespace
}  // namespace pellux::host::platform
