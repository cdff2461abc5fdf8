// ModeGuard: proof that a display's mode was changed to fit a client, owned by the session
// (SessionShared's fit guard). Destroying it puts the display's previous mode back and logs
// "fit: restored display mode ({})" with the system's result code.
//
// The backend supplies the system call as a ModeRestorer (Windows: it owns the GDI device
// name and calls ChangeDisplaySettingsExW with no mode, which brings back the mode stored in
// the registry; Linux: it re-applies the CRTC's previous mode).
//
// Threads: a guard is used by one thread at a time; it may be destroyed on any thread.
// Move-only; a moved-from guard restores nothing.
#pragma once

#include <cstdint>
#include <memory>

namespace pellux::host::platform {

class ModeRestorer {
 public:
  virtual ~ModeRestorer() = default;
  // Puts the previous mode back; returns the system's result code for the log line.
  // Called exactly once.
  virtual std::int64_t restore() = 0;
};

class ModeGuard {
 public:
  explicit ModeGuard(std::unique_ptr<ModeRestorer> restorer) : restorer_(std::move(restorer)) {}
  ModeGuard(ModeGuard&&) noexcept = default;
  ModeGuard& operator=(ModeGuard&& other) noexcept;
  ModeGuard(const ModeGuard&) = delete;
  ModeGuard& operator=(const ModeGuard&) = delete;
  ~ModeGuard();

 private:
  void restore();
  std::unique_ptr<ModeRestorer> restorer_;  // null once restored or moved from
};

}  // namespace pellux::host::platform
