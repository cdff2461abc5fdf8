#include "os/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace pellux::host::os {

namespace {

std::string failure(std::string_view step, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", step, path.string(), std::strerror(err));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result: on some file systems (NFS) a late write error only
  // surfaces at close.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int write_all(int fd, proto::ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The rename is only durable once the directory entry itself reaches the disk; failing to
// flush the directory does not undo the (already visible) replacement, so it is best effort.
void sync_parent(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   proto::ByteView bytes, Private mode) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";

  // A temporary left by an earlier crash is replaced. Removing it first lets O_EXCL below
  // guarantee that the file we fill is one we just created with our mode, never an existing
  // file or a planted symbolic link whose permissions we would inherit.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(failure("remove", tmp, errno));
  const mode_t perms = mode == Private::yes ? 0600 : 0666;
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms));
  if (fd.get() < 0) return std::unexpected(failure("create", tmp, errno));

  auto discard = [&](std::string_view step, int err) {
    std::string text = failure(step, tmp, err);
    fd.close();
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(text));
  };
  if (int err = write_all(fd.get(), bytes); err != 0) return discard("write", err);
  if (::fsync(fd.get()) != 0) return discard("flush", errno);
  if (fd.close() != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(failure("close", tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(failure("rename", path, err));
  }
  sync_parent(path);
  return {};
}

std::expected<proto::SecretBytes, std::string> read_file(const std::filesystem::path& path,
                                                         std::size_t max_size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(failure("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure("stat", path, errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(fmt::format("read {}: not a regular file", path.string()));
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_size) {
    return std::unexpected(fmt::format("read {}: larger than {} bytes", path.string(), max_size));
  }
  proto::SecretBytes out(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("read", path, errno));
    }
    if (n == 0) break;  // the file shrank since fstat: what is there is the content
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace pellux::host::os
