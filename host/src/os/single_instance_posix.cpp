#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "os/environment.h"
#include "os/single_instance.h"
#include "os/user_paths.h"

namespace pellux::host::os {

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

void SingleInstance::release() {
  if (handle_ != kNone) {
    // Closing the last descriptor of the open file description drops the flock.
    ::close(static_cast<int>(handle_));
    handle_ = kNone;
  }
}

std::expected<SingleInstance, InstanceError> acquire_single_instance(
    const std::filesystem::path& fallback_folder) {
  std::filesystem::path folder = fallback_folder;
  if (auto runtime = env_text("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) {
    folder = path_from_utf8(*runtime);
  }
  const std::filesystem::path file = folder / kSingleInstanceLockFile;
  // O_CLOEXEC: a helper program must not inherit (and so keep) the lock.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int code = errno;
    return std::unexpected(InstanceError{
        InstanceError::Kind::Unavailable,
        "single instance: " + file.string() + ": " + std::generic_category().message(code)});
  }
  // flock locks belong to the open file description, so a second open of the same file,
  // in this process or another, conflicts with this one.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) {
      return std::unexpected(InstanceError{InstanceError::Kind::AlreadyRunning, "already running"});
    }
    return std::unexpected(
        InstanceError{InstanceError::Kind::Unavailable,
                      "single instance: " + std::generic_category().message(code)});
  }
  return SingleInstance(fd);
}

}  // namespace pellux::host::os
