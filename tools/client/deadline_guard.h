// Runs an action once a time limit has passed, unless it is cancelled first. The client
// uses it to bound a blocking step that has no time-out of its own (the handshake) by
// shutting its socket down.
//
// Threads: the action runs on the guard's own thread "vc-client-guard"; cancel() and the
// destructor wait for that thread, so whatever the action touches only has to outlive the
// guard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace pellux::client {

class DeadlineGuard {
 public:
  DeadlineGuard(std::chrono::milliseconds limit, std::function<void()> on_expiry);
  ~DeadlineGuard() { cancel(); }
  DeadlineGuard(const DeadlineGuard&) = delete;
  DeadlineGuard& operator=(const DeadlineGuard&) = delete;

  // Stops the guard. True when the action had already run.
  bool cancel();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace pellux::client
