// Watch threads that end a connection from outside when it overstays: the session guard
// (here) and the handshake guard of connection setup (connection_setup.h) share the pieces.
//
// Session guard ("vc-guard", one per session, started by the session loop at its start):
//   1. waits up to 60 s for the session to end; if it ends, stops;
//   2. at 60 s, a running session that is not authorized and has no pairing request
//      pending is closed: the running flag is cleared and the socket shut down both ways;
//   3. otherwise waits up to 200 s more; at 260 s a running session that is still not
//      authorized is closed the same way.
// So an unknown client has 60 s to say hello and start pairing and 260 s in all to finish;
// an authorized session is never closed by the guard. Shutting the socket down makes the
// loop's pending read fail, so the loop ends through its normal path.
//
// Threads and lifetimes: the guard thread holds the SessionShared record, the running flag
// and its own duplicate of the socket (closed when the thread ends). The SessionGuard
// object belongs to the session loop; session_ended() (or its destructor) wakes the thread
// and joins it, so nothing of the guard outlives the session. Never call it from the guard
// thread itself. Locks: SessionShared::mutex for reading the two flags, nothing else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "frame/socket.h"
#include "session/session_shared.h"

namespace pellux::host::session {

// The one-way "it is over" signal between a watched connection and its watch thread.
// Thread-safe; end() may be called any number of times.
class GuardSignal {
 public:
  void end();
  bool ended() const;
  // Waits up to `limit` for end(); true when it came.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;  // guarded by mutex_
};

// How a watch thread waits: up to `limit` for the signal, true when it ended. The default
// waits on the signal's condition variable; tests pass one that decides at once, so no test
// sleeps for the length of a guard time.
using GuardWaiter = std::function<bool(GuardSignal& signal, std::chrono::milliseconds limit)>;
bool wait_on_signal(GuardSignal& signal, std::chrono::milliseconds limit);

// A named thread running `body` with a signal that finish() raises. Move-only; finish()
// (also run by the destructor) raises the signal and joins the thread.
class GuardThread {
 public:
  GuardThread() = default;
  GuardThread(GuardThread&&) noexcept = default;
  GuardThread& operator=(GuardThread&& other) noexcept;
  GuardThread(const GuardThread&) = delete;
  GuardThread& operator=(const GuardThread&) = delete;
  ~GuardThread() { finish(); }

  // Error: "failed to spawn thread" (the body is then destroyed unrun).
  static std::expected<GuardThread, std::string> start(std::string name,
                                                       std::move_only_function<void(GuardSignal&)> body);

  void finish();
  bool running() const { return thread_.joinable(); }

 private:
  std::shared_ptr<GuardSignal> signal_;
  std::thread thread_;
};

struct GuardTiming {
  std::chrono::milliseconds start_pairing{std::chrono::seconds(60)};    // to say hello and start pairing
  std::chrono::milliseconds finish_pairing{std::chrono::seconds(200)};  // after that, to finish pairing
};

// The two moments the guard looks at a session.
enum class GuardCheck { StartPairing, FinishPairing };

struct GuardFacts {
  bool running = false;
  bool authorized = false;
  bool pairing_pending = false;
};

enum class GuardAction {
  Close,         // clear the running flag and shut the socket down
  KeepWatching,  // wait for the next check
  Stop,          // nothing more to watch
};

// The guard's rule, as a pure function of the facts at each check.
GuardAction guard_decision(GuardCheck check, const GuardFacts& facts);

// The session loop's handle on its guard.
class SessionGuard {
 public:
  SessionGuard() = default;
  SessionGuard(SessionGuard&&) noexcept = default;
  SessionGuard& operator=(SessionGuard&&) noexcept = default;

  explicit SessionGuard(GuardThread thread) : thread_(std::move(thread)) {}

  // Wakes the guard and waits for it to stop; idempotent. The destructor does the same.
  void session_ended() { thread_.finish(); }

 private:
  GuardThread thread_;
};

// Starts "vc-guard" for one session. `shutdown_handle` is a duplicate of the connection's
// socket that the guard owns. Error: "failed to spawn thread"; the session should then end,
// since nothing would close it if it never pairs.
std::expected<SessionGuard, std::string> start_session_guard(std::shared_ptr<SessionShared> shared,
                                                             RunningFlag running,
                                                             proto::Socket shutdown_handle,
                                                             GuardTiming timing = {},
                                                             GuardWaiter wait = wait_on_signal);

}  // namespace pellux::host::session
