#include "deadline_guard.h"

#include <system_error>

#include "common/thread_name.h"

namespace pellux::client {

DeadlineGuard::DeadlineGuard(std::chrono::milliseconds limit, std::function<void()> on_expiry) {
  try {
    thread_ = std::thread([this, limit, action = std::move(on_expiry)] {
      proto::set_current_thread_name("vc-client-guard");
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, limit, [this] { return cancelled_; })) return;
      fired_ = true;
      lock.unlock();
      action();
    });
  } catch (const std::system_error&) {
    // Without a thread the guarded step keeps only its own limits (the handshake's 15 s
    // receive time-out); that is slower to give up, not wrong.
  }
}

bool DeadlineGuard::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return fired_;
}

}  // namespace pellux::client
