// The pacing of the video loop ("vc-video"): when to wait, when to encode a new desktop
// image, when to re-encode the last one, and when to skip because the connection is
// congested. A state machine over plain values, driven by the instants and capture events
// the backend hands it, so that a test replays a recorded timeline with a fake clock.
//
// One pass of a backend's loop, in this order (docs/media.md has the whole loop):
//   1. drain the encoder's events: on_need_input / collect output, then
//      on_output_handled (encoder_flow.h);
//   2. take the bitrate-changed flag (StreamShared::take_bitrate_change) and apply
//      encoder_bitrate_bps to the encoder; check_encoder_stall; VideoStatsWindow::poll;
//   3. capture with acquire_timeout(state) and report the outcome with on_capture;
//   4. decide(state, {queued bytes, target kbps}, now) and act on it:
//        kWait            sleep `wait` (0: start the next pass at once);
//        kCongestionSkip  StreamShared::count_congestion_skip, next pass;
//        kEncode/kRepeat  take the key-frame flag (StreamShared::take_key_frame_request),
//                         convert into ring slot `ring_slot`, submit with that flag, and on
//                         success call on_submitted and StreamShared::count_encoded.
// The key-frame flag is taken only on the way to a submit: a request that arrives while the
// loop waits or skips stays raised until a frame actually goes to the encoder.
//
// Threads: plain values, owned by the pipeline thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/encoder_flow.h"
#include "platform/media_time.h"

namespace pellux::host::platform {

// A still desktop is refreshed at most twice: the first repeat no sooner than 200 ms after
// the capture, each repeat no sooner than 120 ms after the previous encode. A client that
// joined (or lost a frame) just before the desktop went still thus gets a clean picture
// without the encoder running at F for an unchanging image.
inline constexpr std::uint32_t kRepeatBudget = 2;
inline constexpr std::chrono::milliseconds kRepeatAfterCapture{200};
inline constexpr std::chrono::milliseconds kRepeatAfterEncode{120};
// At most two frames inside the encoder: enough to keep it busy, few enough that the
// picture stays close to the desktop.
inline constexpr std::uint32_t kMaxInFlight = 2;
// Three converted textures used round-robin: the encoder may still read the two in flight
// while the third is written.
inline constexpr std::uint32_t kRingSize = 3;
inline constexpr std::chrono::milliseconds kIdleSleep{1};
// While frames are in flight the capture waits only 1 ms, so that the encoder's output is
// collected promptly.
inline constexpr std::chrono::milliseconds kInFlightAcquireTimeout{1};
// While no duplication (no capture source) exists, each pass sleeps this long before it
// tries to re-create it.
inline constexpr std::chrono::milliseconds kNoCaptureSourceSleep{200};

inline constexpr std::uint64_t kCongestionBudgetMinBytes = 8192;
inline constexpr std::uint64_t kCongestionBudgetMaxBytes = 262144;

// 1/F as a duration with nanosecond precision (truncated): 16666666 ns at 60. F is already
// 10..120; F = 0 gives one second rather than a division by zero.
std::chrono::nanoseconds frame_interval(std::uint32_t fps);

// max(1, whole milliseconds of the interval / 2): 8 ms at 60, 4 ms at 120, 50 ms at 10.
std::chrono::milliseconds half_interval_wait(std::chrono::nanoseconds interval);

// What the target bitrate carries in one eighth of a second:
// clamp(kbps, 1, 100000) × 125 / 8 bytes, then clamped to 8192..262144.
// 1000 kbps → 15625, 100 kbps → 8192, 50000 kbps → 262144.
std::uint64_t congestion_budget_bytes(std::uint64_t target_kbps);

// What one capture attempt gave.
enum class CaptureEvent {
  kNewImage,    // the desktop changed and the image was copied (Windows: LastPresentTime
                // non-zero and the texture obtained; Linux: a DAMAGE notify and a SHM copy)
  kNoChange,    // a frame came but the image did not change (a pointer-only update), or
                // its texture could not be obtained: nothing is copied
  kTimeout,     // nothing within the acquire time-out
  kSourceLost,  // the capture failed (access lost, mode change): the backend re-creates
                // its source; a source of another size than D is not accepted
  kNoSource,    // no source is held: the backend slept kNoCaptureSourceSleep and tries
                // to re-create it
};

struct PacingState {
  std::chrono::nanoseconds interval{};
  std::chrono::milliseconds half_wait{};
  bool pending = false;   // a new image waits in the copy texture to be encoded
  bool captured = false;  // at least one image was ever copied
  std::uint32_t repeat_budget = 0;
  std::optional<MediaTime> last_capture;
  std::optional<MediaTime> last_encode;
  std::uint32_t ring_position = 0;
  EncoderFlow encoder;
  bool operator==(const PacingState&) const = default;
};

// The state at the start of a stream at F frames per second.
PacingState make_pacing_state(std::uint32_t fps);

// The capture's wait: 1 ms while frames are in flight, else the half interval.
std::chrono::milliseconds acquire_timeout(const PacingState& state);

// Records a capture outcome. Only kNewImage changes anything: last capture = now, captured,
// repeat budget back to 2, pending. Returns true for kNewImage, which the statistics count
// as a capture.
bool on_capture(PacingState& state, CaptureEvent event, MediaTime now);

struct PaceInputs {
  std::uint64_t queued_bytes = 0;  // the outgoing queue's byte counter, read now
  std::uint64_t target_kbps = 0;   // StreamShared's current target
  // StreamShared's key-frame request, read without clearing it
  // (StreamShared::key_frame_requested).
  bool key_frame_requested = false;
};

enum class PaceAction {
  kWait,            // sleep `wait` (0 ms: go straight to the next pass)
  kCongestionSkip,  // count a congestion skip and go to the next pass
  kEncode,          // convert the new image into `ring_slot` and submit it
  kRepeat,          // convert the last image again into `ring_slot` and submit it
};

struct PaceDecision {
  PaceAction action = PaceAction::kWait;
  std::chrono::milliseconds wait{0};
  std::uint32_t ring_slot = 0;
  bool operator==(const PaceDecision&) const = default;
};

// This pass's decision, after the capture:
// - with an image pending, it is the one to encode;
// - with none pending but one captured before, the last image is repeated only while the
//   repeat budget lasts (or a key frame is requested: a client that lost its picture on a
//   still desktop must not wait for the next change), at least 200 ms after the capture and
//   120 ms after the last encode; otherwise sleep 1 ms;
// - with nothing ever captured, sleep 1 ms.
// An image chosen so is submitted only when the encoder asked for input, fewer than 2
// frames are in flight and at least one interval has passed since the last encode; when
// not, a pending image is tried again on the next pass at once (wait 0), a repeat after a
// 1 ms sleep. Last, when the outgoing queue holds more than the congestion budget of the
// target bitrate, the pass is a congestion skip and the image (or repeat) is tried again.
PaceDecision decide(const PacingState& state, const PaceInputs& inputs, MediaTime now);

// The gate of decide() on the encoder's side alone: the encoder asked for input, fewer than
// kMaxInFlight frames are in flight and at least one interval has passed since the last
// encode. A backend whose capture is a copy that costs time (X11's SHM GetImage) takes it
// only once this holds, so the image it then encodes at once is as fresh as the pacing lets
// it be; a change seen earlier waits as damage, not as a stale copy.
bool submit_allowed(const PacingState& state, MediaTime now);

// The encoder accepted the frame that `decision` (kEncode or kRepeat) asked for: advances
// the ring, updates the encoder flow (need_input − 1, in flight + 1, last input), last
// encode = now, spends one repeat for a repeat, and clears pending. Other decisions change
// nothing.
void on_submitted(PacingState& state, const PaceDecision& decision, MediaTime now);

}  // namespace pellux::host::platform
