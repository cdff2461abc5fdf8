// POSIX side of the receiver's file calls.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "files/os_file.h"
#include "files/sanitize_name.h"

namespace pellux::proto {
namespace {

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

std::expected<OsFile, OsFile::CreateError> OsFile::create_new(const std::filesystem::path& path) {
  // O_EXCL also fails on a symbolic link of that name, dangling or not, so nothing the
  // folder holds is ever opened or overwritten.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno == EEXIST ? CreateError::Exists : CreateError::Other);
  return OsFile(fd);
}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

bool OsFile::write_all(ByteView data) {
  if (!is_open()) return false;
  while (!data.empty()) {
    const std::size_t n = std::min<std::size_t>(data.size(), SSIZE_MAX);
    const ssize_t written = ::write(fd_of(handle_), data.data(), n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

void OsFile::close() {
  if (!is_open()) return;
  // Linux releases the descriptor even when close reports EINTR, so it is not repeated.
  ::close(fd_of(handle_));
  handle_ = kInvalid;
}

std::expected<void, OsFile::CreateError> rename_new(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return std::unexpected(OsFile::CreateError::Exists);
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(OsFile::CreateError::Other);
  // A file system without RENAME_NOREPLACE: a hard link fails on any existing name, and the
  // partial name is dropped afterwards.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(errno == EEXIST ? OsFile::CreateError::Exists
                                           : OsFile::CreateError::Other);
  }
  ::unlink(from.c_str());
  return {};
}

void remove_received(const std::filesystem::path& file) { ::unlink(file.c_str()); }

std::string_view mark_of_the_web_content() { return kOriginUrl; }

NameLimits native_name_limits() { return NameLimits{kMaxFileNameUnits, kMaxFileNameBytes}; }

bool write_mark_of_the_web(const std::filesystem::path& file) {
  return ::setxattr(file.c_str(), kOriginAttribute.data(), kOriginUrl.data(), kOriginUrl.size(),
                    0) == 0;
}

std::optional<std::string> read_mark_of_the_web(const std::filesystem::path& file) {
  char value[256];
  const ssize_t n = ::getxattr(file.c_str(), kOriginAttribute.data(), value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

}  // namespace pellux::proto
