#include "log/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pellux::host {

namespace {

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // EBADF (no stream), a full disk, …: the rest of the line is dropped
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

bool LogFile::open_append(const std::filesystem::path& path, LogFile& out) {
  // The log names paired devices and their addresses: like everything else in the per-user
  // data folder it is for this user's eyes only.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  out = LogFile();
  out.handle_ = fd;
  return true;
}

void LogFile::write(std::string_view text) {
  if (is_open()) write_fd(static_cast<int>(handle_), text);
}

void LogFile::close() {
  if (is_open()) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

void write_stderr(std::string_view text) { write_fd(STDERR_FILENO, text); }

}  // namespace pellux::host
