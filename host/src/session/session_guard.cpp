/*
 * Runs a thread that closes a connection which is neither authorized nor pairing in time.
 * start_session_guard builds the body, GuardThread runs it with a GuardSignal, and the body
 * alternates between waiting on that signal and passing fresh facts to guard_decision. The running
 * flag and the SessionShared record are shared with the session. Raising the signal cuts a wait
 * short, so finish raises it before joining.
 */
#include "session/session_guard.h"

#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "log/log.h"

namespace pellux::host::session {

void GuardSignal::end() {
  {
    // Setting the flag under the mutex keeps a waiter from missing it between testing the
    // predicate and going to sleep.
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool GuardSignal::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool GuardSignal::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate absorbs spurious wakeups and makes a wait begun after end() return true at once.
  return changed_.wait_for(lock, limit, [this] { return ended_; });
}

bool wait_on_signal(GuardSignal& signal, std::chrono::milliseconds limit) { return signal.wait_for(limit); }

GuardThread& GuardThread::operator=(GuardThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread calls std::terminate, so the old thread is ended
    // first.
    finish();
    signal_ = std::move(other.signal_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

std::expected<GuardThread, std::string> GuardThread::start(std::string name, std::move_only_function<void(GuardSignal&)> body) {
  GuardThread guard;
  guard.signal_ = std::make_shared<GuardSignal>();
  try {
    // The thread shares ownership of the signal, so moving the GuardThread leaves the body's
    // reference valid.
    guard.thread_ = std::thread([name = std::move(name), signal = guard.signal_, body = std::move(body)]() mutable {
      proto::set_current_thread_name(name);
      try {
        body(*signal);
      } catch (const std::exception& e) {
        log(fmt::format("thread {} ended: {}", name, e.what()));
      } catch (...) {
        log(fmt::format("thread {} ended by an unknown exception", name));
      }
      // What the body holds (a socket duplicate above all) goes before the thread ends, so
      // a joined guard has released everything.
      body = nullptr;
    });
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  return guard;
}

void GuardThread::finish() {
  // A default-constructed or moved-from guard has no signal and no thread; after a first call the
  // thread is no longer joinable, so repeating is harmless.
  if (signal_) signal_->end();
  if (thread_.joinable()) thread_.join();
}

GuardAction guard_decision(GuardCheck check, const GuardFacts& facts) {
  if (!facts.running) return GuardAction::Stop;
  switch (check) {
    case GuardCheck::StartPairing:
      // An authorized session stays watched here too: with the default timing its guard sleeps on
      // until 260 s and then stops.
      if (facts.authorized || facts.pairing_pending) return GuardAction::KeepWatching;
      return GuardAction::Close;
    case GuardCheck::FinishPairing:
      // A pairing still pending at this point has had its time.
      return facts.authorized ? GuardAction::Stop : GuardAction::Close;
  }
  return GuardAction::Stop;
}

std::expected<SessionGuard, std::string> start_session_guard(std::shared_ptr<SessionShared> shared,
                                                             RunningFlag running, proto::Socket shutdown_handle,
                                                             GuardTiming timing, GuardWaiter wait) {
  auto body = [shared = std::move(shared), running = std::move(running),
               socket = std::move(shutdown_handle), timing,
               wait = std::move(wait)](GuardSignal& signal) mutable {
    const auto facts = [&] {
      GuardFacts f;
      f.running = running->load();
      // The lock ends with this lambda, so the socket is shut down without holding the session
      // mutex.
      std::lock_guard lock(shared->mutex);
      f.authorized = shared->authorized;
      f.pairing_pending = shared->pairing_pending;
      return f;
    };
    // Returns whether the guard goes on watching.
    const auto check = [&](GuardCheck at) {
      switch (guard_decision(at, facts())) {
        case GuardAction::Close:
          // The flag first, so the loop sees why its read failed and does not read again.
          running->store(false);
          socket.shutdown_both();
          return false;
        case GuardAction::KeepWatching:
          return true;
        case GuardAction::Stop:
          return false;
      }
      return false;
    };
    // True means the session ended during the wait, so there is nothing left to check.
    if (wait(signal, timing.start_pairing)) return;
    if (!check(GuardCheck::StartPairing)) return;
    if (wait(signal, timing.finish_pairing)) return;
    (void)check(GuardCheck::FinishPairing);
  };
  auto thread = GuardThread::start("vc-guard", std::move(body));
  if (!thread) return std::unexpected(thread.error());
  return SessionGuard(std::move(*thread));
}

}  // namespace pellux::host::session
