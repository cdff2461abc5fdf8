// StreamControl: the session loop's handlers of the stream requests of an authorized
// client — start or restart (kind 10), stop (11), key frame (14), bitrate (15) and the
// client's round-trip reports (53). The pipeline itself is the platform's VideoStream; its
// video and audio frames go out through the session's send handle without passing here.
//
// A start (on_stream_config):
//   1. a request that does not parse is ignored;
//   2. the current stream is taken out of the session and dropped (its pipeline stops);
//   3. resolution fit: a request with virtualDisplay in a session that is not time-limited
//      and has no fit guard yet asks the platform to fit the display to the virtual
//      display's size; a guard that comes back is kept (a mode was changed) and the display
//      gets kFitSettleDelay to settle. A request without virtualDisplay, or any request of a
//      time-limited session, drops the guard, which brings the previous mode back;
//   4. the platform starts the stream at the initial target (adaptation.h);
//   5. failure: the log line "start stream failed: {}" and ErrorReply (kind 99) with the
//      start's error as message and detail and the code "capture_failed";
//   6. success: the injector aims at the streamed display, StreamInfo (kind 12) is sent,
//      the handle, the stream's facts, ceiling = bitrateKbps, the target and the adaptive
//      flag are stored with the counters, the latest round trip and the samples cleared,
//      and keep-awake is switched on (it stays on after the stream ends).
// StreamInfo goes out before the stream thread can see the new stream, so the client never
// gets the stream's cursor or statistics messages before it.
//
// Threads: every member runs on the session loop's thread (the connection thread) and is
// called only for an authorized session; the dispatch table checks that. The session lock
// is taken for look-ups and updates only: a stream handle or fit guard that is replaced is
// moved out under the lock and destroyed after it (destruction joins "vc-video" or changes
// a display mode), and platform calls and sends happen with no lock held. The VideoStream
// operations (key frame, bitrate) only touch atomics and are called under the lock, because
// a handle may be used only while it cannot be destroyed.
//
// Lifetime: one per session. `injector` is the session's injector and must outlive this
// object; the platform, the shared record and the sender are held by this object.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/bytes.h"
#include "frame/frame_sender.h"
#include "platform/desktop_platform.h"
#include "platform/input_injector.h"
#include "session/session_shared.h"

namespace pellux::host::session {

// How long a display gets to settle after its mode was changed for a client.
inline constexpr std::chrono::milliseconds kFitSettleDelay{1200};

inline constexpr const char* kCaptureFailedCode = "capture_failed";

// Blocks the calling thread for the given time; tests pass one that records instead.
using SettleWait = std::function<void(std::chrono::milliseconds)>;

// The real wait: std::this_thread::sleep_for.
void wait_for_settle(std::chrono::milliseconds duration);

class StreamControl {
 public:
  StreamControl(std::shared_ptr<platform::DesktopPlatform> platform,
                std::shared_ptr<SessionShared> shared, platform::InputInjector& injector,
                proto::FrameSender sender, SteadyNow now, SettleWait settle_wait = wait_for_settle);
  StreamControl(const StreamControl&) = delete;
  StreamControl& operator=(const StreamControl&) = delete;

  // Kind 10, StreamConfig. Blocks for the stream start (up to the platform's start time-out)
  // and, after a mode change, for kFitSettleDelay.
  void on_stream_config(proto::ByteView payload);
  // Kind 11: drops the stream. The fit guard stays until the next start or the session end.
  void on_stop();
  // Kind 14: asks the stream, if any, for a key frame.
  void on_key_frame();
  // Kind 15, BitrateUpdate: ceiling = target = bitrateKbps, adaptive = adaptive; a running
  // stream gets the new bitrate at once.
  void on_bitrate(proto::ByteView payload);
  // Kind 53, ClientStats: records (now, rttMs) in the 30-s window and as the latest value.
  void on_client_stats(proto::ByteView payload);

 private:
  const std::shared_ptr<platform::DesktopPlatform> platform_;
  const std::shared_ptr<SessionShared> shared_;
  platform::InputInjector& injector_;
  proto::FrameSender sender_;
  const SteadyNow now_;
  const SettleWait settle_wait_;
};

}  // namespace pellux::host::session
