// The stream thread of a session ("vc-stream"): every kStreamTick it sends what the client
// needs besides video and audio, and once a second it adapts the bitrate.
//
// One tick (StreamTicker::tick):
//   1. nothing unless the session is authorized, a stream exists and its display is known;
//   2. cursor: a sample for the streamed display; a new shape is sent as CursorImage
//      (kind 20); CursorState (kind 21) goes out for the first sample and whenever x or y
//      moved more than kCursorMoveEpsilon from the last sent value or the visibility changed;
//   3. every kClipboardTickInterval-th tick, when the settings value sync_clipboard is on
//      and the session is not time-limited: a clipboard sequence number that differs both
//      from the last one seen and from the session's applied_clipboard_sequence (the number
//      read right after applying the client's own clipboard, so that is not echoed back)
//      means a change on the PC: its text goes out as ClipboardMessage (kind 40) when it is
//      1 to kMaxClipboardTextBytes bytes long; when there is no text, its image goes out as
//      PNG bytes (kind 47);
//   4. when a second has passed since the previous round: the stream's counters give the
//      frames encoded and skipped since then; an adaptive stream's bitrate is adapted
//      (adaptation.h) and a new target passed to the stream; StreamCounters (kind 52) with
//      the target goes out in every round.
//
// Threads: StreamTicker is used by one thread at a time — the stream thread, or a test that
// drives ticks by hand. It copies what it needs under the session lock and calls the
// platform and sends with no lock held; the settings lock is taken (snapshot) with the
// session lock not held. The once-a-second round holds the session lock while it reads the
// counters and passes a new bitrate, because those VideoStream operations only touch
// atomics and a handle may be used only while the session loop cannot destroy it.
// StreamThread owns the thread: it runs ticks until the session's running flag clears or
// request_stop is called, and its destruction stops and joins it. Between ticks it waits on
// its stop signal, so a stop ends the wait at once: a session's end does not wait out a tick.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "frame/frame_sender.h"
#include "msg/records.h"
#include "platform/cursor_state.h"
#include "platform/desktop_platform.h"
#include "session/session_guard.h"
#include "session/session_shared.h"
#include "store/settings_store.h"

namespace pellux::host::session {

inline constexpr std::chrono::milliseconds kStreamTick{16};
inline constexpr std::uint64_t kClipboardTickInterval = 30;  // about half a second
inline constexpr std::chrono::seconds kStatsRound{1};
inline constexpr double kCursorMoveEpsilon = 0.0001;
inline constexpr std::size_t kMaxClipboardTextBytes = 999'999;

class StreamTicker {
 public:
  StreamTicker(std::shared_ptr<platform::DesktopPlatform> platform,
               std::shared_ptr<store::SettingsStore> settings,
               std::shared_ptr<SessionShared> shared, proto::FrameSender sender, SteadyNow now);

  // One tick. The first statistics round comes a second after construction at the earliest.
  void tick();

 private:
  void send_cursor(const proto::DisplayInfo& display);
  void send_clipboard_change();
  void run_round(SteadyClock::time_point now);

  const std::shared_ptr<platform::DesktopPlatform> platform_;
  const std::shared_ptr<store::SettingsStore> settings_;
  const std::shared_ptr<SessionShared> shared_;
  proto::FrameSender sender_;
  const SteadyNow now_;

  std::uint64_t ticks_ = 0;
  platform::CursorSlot cursor_slot_;
  std::optional<proto::CursorState> last_cursor_;       // the last CursorState sent
  std::optional<std::uint32_t> last_clipboard_sequence_;  // the last number seen
  SteadyClock::time_point last_round_;
  std::uint32_t good_rounds_ = 0;  // good rounds in a row, for the adaptation's growth
};

// Sleeps between ticks in place of the wait on the stop signal; tests pass one that returns
// at once.
using TickSleep = std::function<void(std::chrono::milliseconds)>;

class StreamThread {
 public:
  // Starts "vc-stream" running `ticker` every `period` while `running` is true: between ticks
  // it waits up to `period` for a stop, or calls `sleep` with the period when one is given.
  // Fails with the system's text when the thread can't be created.
  static std::expected<StreamThread, std::string> start(StreamTicker ticker, RunningFlag running,
                                                        TickSleep sleep = {},
                                                        std::chrono::milliseconds period = kStreamTick);

  StreamThread(StreamThread&&) noexcept = default;
  StreamThread& operator=(StreamThread&&) = delete;
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;
  // Stops and joins the thread (at most one tick and one sleep away).
  ~StreamThread();

  // The thread ends after its current tick, also while the session still runs.
  void request_stop();

 private:
  StreamThread(std::shared_ptr<GuardSignal> stop, std::thread thread);

  std::shared_ptr<GuardSignal> stop_;  // null only in a moved-from object
  std::thread thread_;
};

}  // namespace pellux::host::session
