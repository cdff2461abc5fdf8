#include "os/keep_awake.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/thread_name.h"

namespace pellux::host::os {

void KeepAwakeDriver::step(bool keep_awake) {
  auto applied = inhibitor_.apply(keep_awake);
  if (applied) {
    failing_ = false;
    return;
  }
  if (!failing_ && log_) log_("keep-awake: " + applied.error());
  failing_ = true;
}

struct KeepAwake::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
};

std::expected<KeepAwake, std::string> KeepAwake::start(std::shared_ptr<std::atomic<bool>> flag,
                                                       Options options) {
  if (!options.inhibitor) options.inhibitor = make_system_sleep_inhibitor();
  auto shared = std::make_shared<Shared>();
  try {
    shared->thread = std::thread([shared_state = shared.get(), flag = std::move(flag),
                                  inhibitor = std::move(options.inhibitor),
                                  log = std::move(options.log), period = options.period]() mutable {
      proto::set_current_thread_name("vc-keepawake");
      KeepAwakeDriver driver(*inhibitor, std::move(log));
      std::unique_lock lock(shared_state->mutex);
      while (!shared_state->stopping) {
        lock.unlock();
        driver.step(flag->load());
        lock.lock();
        shared_state->wake.wait_for(lock, period,
                                    [shared_state] { return shared_state->stopping; });
      }
      lock.unlock();
      (void)inhibitor->apply(false);
    });
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  KeepAwake keep_awake;
  keep_awake.shared_ = std::move(shared);
  return keep_awake;
}

KeepAwake::KeepAwake(KeepAwake&&) noexcept = default;

KeepAwake& KeepAwake::operator=(KeepAwake&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

KeepAwake::~KeepAwake() { stop(); }

void KeepAwake::stop() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (shared_->thread.joinable()) shared_->thread.join();
  shared_.reset();
}

}  // namespace pellux::host::os
