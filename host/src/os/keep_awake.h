// Keeps the computer awake while the shared keep-awake flag is true.
//
// A thread named "vc-keepawake" looks at the flag once per period (20 s) and tells the
// system's sleep inhibitor; a change of the flag is therefore followed within one period.
// Windows: SetThreadExecutionState, ES_CONTINUOUS | ES_DISPLAY_REQUIRED |
// ES_SYSTEM_REQUIRED while the flag is true, ES_CONTINUOUS alone while it is false, every
// period. Linux: inhibitors of logind and of the session's screen saver over D-Bus
// (dbus_inhibitor.h). Nothing here is fatal: when sleep cannot be prevented the log
// callback gets one line and the thread keeps trying every period.
//
// Thread-safety: the flag is shared with other threads (the desktop platform sets it);
// the KeepAwake object itself has one owner.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pellux::host::os {

using LogLine = std::function<void(std::string_view)>;

// The system facility that prevents sleep. Called only on the keep-awake thread (the
// Windows execution state belongs to the calling thread).
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Prevent sleep (and the display from turning off) when `keep_awake`, allow it
  // otherwise. An error tells why sleep could not be prevented or allowed.
  virtual std::expected<void, std::string> apply(bool keep_awake) = 0;
};

// The inhibitor of this OS.
std::unique_ptr<SleepInhibitor> make_system_sleep_inhibitor();

// One period's rule: pass the flag to the inhibitor; on the first failure after a success
// (or the first failure of all) log "keep-awake: <error>", and stay quiet while it keeps
// failing, so a machine without any inhibitor gets one line, not one per period.
class KeepAwakeDriver {
 public:
  KeepAwakeDriver(SleepInhibitor& inhibitor, LogLine log)
      : inhibitor_(inhibitor), log_(std::move(log)) {}
  void step(bool keep_awake);

 private:
  SleepInhibitor& inhibitor_;
  LogLine log_;
  bool failing_ = false;
};

class KeepAwake {
 public:
  struct Options {
    std::chrono::milliseconds period = std::chrono::seconds(20);
    LogLine log;                                // may be empty
    std::unique_ptr<SleepInhibitor> inhibitor;  // the system's when empty
  };

  // Starts the thread; its first look at the flag happens at once. Error: "failed to
  // spawn thread".
  static std::expected<KeepAwake, std::string> start(std::shared_ptr<std::atomic<bool>> flag,
                                                     Options options);

  KeepAwake(KeepAwake&&) noexcept;
  KeepAwake& operator=(KeepAwake&&) noexcept;
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;
  // Stops the thread without waiting out the period and lets the system sleep again.
  // (The host keeps its KeepAwake until the process ends.)
  ~KeepAwake();

 private:
  struct Shared;
  KeepAwake() = default;
  void stop();
  std::shared_ptr<Shared> shared_;
};

}  // namespace pellux::host::os
