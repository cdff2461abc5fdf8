#include "platform/capture_pacing.h"

#include <algorithm>

namespace pellux::host::platform {
namespace {

// True when `since` is set and less than `span` lies between it and `now`. An unset instant
// (nothing encoded yet) never holds a pass back.
bool within(const std::optional<MediaTime>& since, MediaTime now, std::chrono::nanoseconds span) {
  return since && now - *since < span;
}

PaceDecision wait_for(std::chrono::milliseconds wait) { return {PaceAction::kWait, wait, 0}; }

}  // namespace

std::chrono::nanoseconds frame_interval(std::uint32_t fps) {
  if (fps == 0) return std::chrono::seconds{1};
  return std::chrono::nanoseconds{1'000'000'000 / static_cast<std::int64_t>(fps)};
}

std::chrono::milliseconds half_interval_wait(std::chrono::nanoseconds interval) {
  const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(interval);
  return std::max(std::chrono::milliseconds{1}, whole_ms / 2);
}

std::uint64_t congestion_budget_bytes(std::uint64_t target_kbps) {
  const std::uint64_t kbps = std::clamp<std::uint64_t>(target_kbps, 1, 100000);
  return std::clamp<std::uint64_t>(kbps * 125 / 8, kCongestionBudgetMinBytes,
                                   kCongestionBudgetMaxBytes);
}

PacingState make_pacing_state(std::uint32_t fps) {
  PacingState state;
  state.interval = frame_interval(fps);
  state.half_wait = half_interval_wait(state.interval);
  return state;
}

std::chrono::milliseconds acquire_timeout(const PacingState& state) {
  return state.encoder.in_flight > 0 ? kInFlightAcquireTimeout : state.half_wait;
}

bool on_capture(PacingState& state, CaptureEvent event, MediaTime now) {
  if (event != CaptureEvent::kNewImage) return false;
  state.last_capture = now;
  state.captured = true;
  state.repeat_budget = kRepeatBudget;
  state.pending = true;
  return true;
}

PaceDecision decide(const PacingState& state, const PaceInputs& inputs, MediaTime now) {
  // A pending image always goes first. The repeat rule applies only when nothing is
  // pending: an image that waited for the encoder or for the queue to drain is still new,
  // and holding it back until 200 ms after its capture would freeze a busy desktop behind
  // one congested pass.
  bool repeat = false;
  if (!state.pending) {
    if (!state.captured) return wait_for(kIdleSleep);
    // A key-frame request outlasts the budget: it is answered with a repeat of the last
    // image, which the encoder then makes a key frame.
    const bool budget_left = state.repeat_budget > 0 || inputs.key_frame_requested;
    if (!budget_left || within(state.last_capture, now, kRepeatAfterCapture) ||
        within(state.last_encode, now, kRepeatAfterEncode)) {
      return wait_for(kIdleSleep);
    }
    repeat = true;
  }

  if (!submit_allowed(state, now)) {
    // A pending image is retried at once; the next pass's capture wait paces the loop.
    return wait_for(repeat ? kIdleSleep : std::chrono::milliseconds{0});
  }

  if (inputs.queued_bytes > congestion_budget_bytes(inputs.target_kbps)) {
    return {PaceAction::kCongestionSkip, std::chrono::milliseconds{0}, 0};
  }
  return {repeat ? PaceAction::kRepeat : PaceAction::kEncode, std::chrono::milliseconds{0},
          state.ring_position};
}

bool submit_allowed(const PacingState& state, MediaTime now) {
  return state.encoder.need_input > 0 && state.encoder.in_flight < kMaxInFlight &&
         !within(state.last_encode, now, state.interval);
}

void on_submitted(PacingState& state, const PaceDecision& decision, MediaTime now) {
  if (decision.action != PaceAction::kEncode && decision.action != PaceAction::kRepeat) return;
  state.ring_position = (decision.ring_slot + 1) % kRingSize;
  on_input_accepted(state.encoder, now);
  state.last_encode = now;
  if (decision.action == PaceAction::kRepeat && state.repeat_budget > 0) --state.repeat_budget;
  state.pending = false;
}

}  // namespace pellux::host::platform
