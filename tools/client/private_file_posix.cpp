// POSIX side of private_file.h: modes are given to mkdir/open at creation, never fixed up
// afterwards, so there is no moment in which a secret is readable by others.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "private_file.h"

namespace pellux::client {
namespace {

std::string sys_text(int code) { return std::generic_category().message(code); }

// Closes a descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, proto::ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Moves tmp to path unless path exists. renameat2 does it in one step; file systems
// without RENAME_NOREPLACE get link + unlink, which is just as exclusive.
std::expected<bool, std::string> move_no_replace(const std::string& tmp, const std::string& path) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  int err = errno;
  if (err == EEXIST) return false;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
    return std::unexpected(fmt::format("cannot create {}: {}", path, sys_text(err)));
  }
  if (::link(tmp.c_str(), path.c_str()) == 0) {
    ::unlink(tmp.c_str());
    return true;
  }
  err = errno;
  if (err == EEXIST) return false;
  return std::unexpected(fmt::format("cannot create {}: {}", path, sys_text(err)));
}

void sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: durability, not correctness
}

}  // namespace

std::expected<bool, std::string> create_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask can only take bits away; one that took the owner's away would leave a
    // folder we cannot use, so the intended mode is set once more on our own new folder.
    if (::chmod(dir.c_str(), 0700) != 0) {
      return std::unexpected(fmt::format("cannot create folder {}: {}", dir.string(),
                                         sys_text(errno)));
    }
    return true;
  }
  if (errno == EEXIST) return false;
  return std::unexpected(fmt::format("cannot create folder {}: {}", dir.string(), sys_text(errno)));
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir.lexically_normal()) {
    if (part.empty()) continue;  // the trailing "" of a path that ends in a separator
    prefix /= part;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(fmt::format("cannot create folder {}: {} is not a folder",
                                           dir.string(), prefix.string()));
      }
      continue;
    }
    if (errno != ENOENT) {
      return std::unexpected(fmt::format("cannot create folder {}: {}", dir.string(),
                                         sys_text(errno)));
    }
    auto made = create_private_dir(prefix);
    if (!made) return std::unexpected(made.error());
    if (!*made) {  // created by someone else in the meantime: it must still be a folder
      if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::unexpected(fmt::format("cannot create folder {}: {} is not a folder",
                                           dir.string(), prefix.string()));
      }
    }
  }
  return {};
}

std::expected<std::optional<proto::SecretBytes>, std::string> read_private_file(
    const std::filesystem::path& path, std::size_t max_size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    // ENOTDIR: something on the way is not a folder, so there is no file either; creating
    // the folder then reports what is in the way.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<proto::SecretBytes>{};
    return std::unexpected(fmt::format("cannot read {}: {}", path.string(), sys_text(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(fmt::format("cannot read {}: {}", path.string(), sys_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("cannot read {}: not a regular file", path.string()));
  }
  if ((st.st_mode & 077) != 0) {
    return std::unexpected(fmt::format(
        "{} is open to other users (mode {:04o}); make it private with `chmod 600 {}`",
        path.string(), st.st_mode & 07777, path.string()));
  }
  proto::SecretBytes data(max_size + 1);
  std::size_t filled = 0;
  while (filled < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + filled, data.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return std::unexpected(fmt::format("cannot read {}: {}", path.string(), sys_text(errno)));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  data.resize(filled);
  return std::optional<proto::SecretBytes>(std::move(data));
}

std::expected<bool, std::string> create_private_file(const std::filesystem::path& path,
                                                     proto::ByteView data) {
  const std::string target = path.string();
  std::string tmp;
  int raw = -1;
  // O_EXCL with the mode: the file exists only as owner-only, whatever the umask allows.
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    tmp = fmt::format("{}.tmp-{}-{}", target, ::getpid(), attempt);
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw < 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("cannot create {}: {}", tmp, sys_text(errno)));
    }
  }
  if (raw < 0) return std::unexpected(fmt::format("cannot create a temporary file beside {}", target));
  Fd fd(raw);
  if (!write_all(fd.get(), data) || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", tmp, sys_text(err)));
  }
  auto moved = move_no_replace(tmp, target);
  if (!moved || !*moved) ::unlink(tmp.c_str());
  if (moved && *moved) sync_dir(path.parent_path());
  return moved;
}

}  // namespace pellux::client
