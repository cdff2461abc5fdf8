// One host per logon session.
//
// Windows: the named mutex "Local\PelluxRemoteHostSingleInstance", created initially
// owned; the "Local\" namespace makes it per logon session.
// Linux: an advisory lock (flock) on "pellux-remote-host.lock" in XDG_RUNTIME_DIR, the
// per-user runtime folder, or in the folder passed in when XDG_RUNTIME_DIR is not set. The
// kernel drops the lock when the process ends, however it ends.
//
// Thread-safety: acquire once, on the start-up thread; the returned object is only moved.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace pellux::host::os {

inline constexpr const char* kSingleInstanceMutexName = "Local\\PelluxRemoteHostSingleInstance";
inline constexpr const char* kSingleInstanceLockFile = "pellux-remote-host.lock";

// Holds the mutex or lock for as long as it lives; the host keeps it until the process
// ends.
class SingleInstance {
 public:
  SingleInstance() = default;
  explicit SingleInstance(std::intptr_t handle) : handle_(handle) {}
  SingleInstance(SingleInstance&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kNone;
  }
  SingleInstance& operator=(SingleInstance&& other) noexcept;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance() { release(); }

 private:
  static constexpr std::intptr_t kNone = -1;
  void release();
  std::intptr_t handle_ = kNone;  // a mutex HANDLE on Windows, the lock file's fd on Linux
};

struct InstanceError {
  enum class Kind {
    // Another host holds the mutex or lock.
    AlreadyRunning,
    // The mutex or lock could not be created at all. Start-up goes on as if no other host
    // ran; `text` is for the log.
    Unavailable,
  };
  Kind kind;
  std::string text;
};

// `fallback_folder` (the data folder's parent, which start-up creates) is used on Linux when
// XDG_RUNTIME_DIR is unset or not an absolute path; it is not created here. Windows ignores
// it.
std::expected<SingleInstance, InstanceError> acquire_single_instance(
    const std::filesystem::path& fallback_folder);

}  // namespace pellux::host::os
