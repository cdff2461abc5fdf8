// SessionShared: the per-connection record shared by the session loop, the consent thread,
// the session guard and the stream thread, behind its own lock.
//
// Locking: take `mutex` for a look-up or an update only — never across I/O, a platform
// call that may block (stream start, dialogs, clipboard), a send that may block, or another
// lock. In particular the settings lock and the live-session list's lock are never taken
// while `mutex` is held. Dropping the stream handle or the fit guard waits for a pipeline
// thread or changes a display mode, so move them out under the lock and drop them after
// unlocking.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "msg/records.h"
#include "platform/mode_guard.h"
#include "platform/video_stream.h"

namespace pellux::host::session {

using SteadyClock = std::chrono::steady_clock;
// Time source of the session's timing rules; tests pass a controllable one.
using SteadyNow = std::function<SteadyClock::time_point()>;

// One round-trip sample of ClientStats.
struct RttSample {
  SteadyClock::time_point received;
  double rtt_ms = 0;
};

// What the streaming control keeps per session.
struct StreamState {
  std::optional<platform::VideoStream> stream;   // none: no stream; dropping stops the pipeline
  std::optional<platform::ModeGuard> fit_guard;  // dropping restores the display mode
  std::optional<proto::StreamInfo> info;         // display, encoded size, fps, codec as started
  std::int64_t ceiling_kbps = 0;
  std::int64_t target_kbps = 0;
  bool adaptive = true;
  std::deque<RttSample> samples;                 // the last 30 s of round trips
  std::optional<double> latest_rtt_ms;
  std::uint64_t last_encoded = 0;                // the stream's counters one round earlier
  std::uint64_t last_skipped = 0;
  std::optional<SteadyClock::time_point> last_delay_cut;
};

struct SessionShared {
  mutable std::mutex mutex;

  // Guarded by mutex.
  std::string device_name;
  std::string model;
  bool authorized = false;
  bool time_limited = false;
  bool pairing_pending = false;
  StreamState stream;
  // The clipboard sequence number read right after applying the client's own clipboard
  // text or image, so the stream thread does not send that change back.
  std::optional<std::uint32_t> applied_clipboard_sequence;
};

// True while the session runs; the session guard clears it (and shuts the socket down) to
// end the loop from outside. Shared with the guard and the stream thread.
using RunningFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace pellux::host::session
