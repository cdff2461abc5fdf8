#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "os/child_process.h"
#include "os/pipe_io.h"
#include "os/spawn.h"

namespace pellux::host::os {
namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// Moves a descriptor to number 3 or above (close-on-exec), so that the spawn's dup2 onto
// 0 and 1 can never overwrite the other pipe end, even when the host runs with its own
// standard descriptors closed.
int lift_above_standard(int fd) {
  if (fd > 2) return fd;
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return lifted;
}

// Blocks SIGPIPE on this thread for one write, so that a child that has gone away gives
// EPIPE instead of ending the host, and swallows the signal that write raised.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      const timespec zero{0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  void note_epipe() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

namespace detail {

std::expected<std::size_t, std::string> pipe_read(std::intptr_t pipe, std::span<char> out) {
  for (;;) {
    const ssize_t n = ::read(fd_of(pipe), out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected("read: " + errno_text(errno));
  }
}

std::expected<void, std::string> pipe_write_all(std::intptr_t pipe, std::string_view data) {
  SigpipeGuard guard;
  while (!data.empty()) {
    const ssize_t n = ::write(fd_of(pipe), data.data(), data.size());
    if (n < 0) {
      const int code = errno;
      if (code == EINTR) continue;
      if (code == EPIPE) guard.note_epipe();
      return std::unexpected("write: " + errno_text(code));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void pipe_close(std::intptr_t pipe) { ::close(fd_of(pipe)); }

}  // namespace detail

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::filesystem::path& program,
                                                             std::span<const std::string> args) {
  const std::string prefix = "spawn " + program.string() + ": ";
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(prefix + errno_text(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int code = errno;
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(prefix + errno_text(code));
  }
  in[0] = lift_above_standard(in[0]);
  out[1] = lift_above_standard(out[1]);
  auto close_all = [&] {
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  if (in[0] < 0 || out[1] < 0) {
    const int code = errno;
    close_all();
    return std::unexpected(prefix + errno_text(code));
  }

  // dup2 clears close-on-exec on the copies, so the child keeps exactly descriptors 0, 1
  // and 2; everything else the host holds is close-on-exec.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  const auto spawned = spawn_program(program, args, actions);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (!spawned) {
    ::close(in[1]);
    ::close(out[0]);
    return std::unexpected(prefix + errno_text(spawned.error()));
  }
  const pid_t pid = *spawned;

  ChildProcess child;
  child.process_ = pid;
  child.id_ = static_cast<std::uint32_t>(pid);
  child.stdin_ = in[1];
  child.stdout_ = LineReader(out[0]);
  // A pidfd lets wait() sleep in poll with a time-out; older kernels lack it and wait()
  // then polls waitpid.
  // (Called through syscall: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.)
  if (const long pidfd = ::syscall(SYS_pidfd_open, pid, 0); pidfd >= 0) child.waiter_ = pidfd;
  return child;
}

void ChildProcess::terminate() {
  // Until it has been waited for, the pid cannot belong to another process.
  if (process_ != kNone && !exit_code_) ::kill(static_cast<pid_t>(process_), SIGKILL);
}

std::expected<int, std::string> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exit_code_) return *exit_code_;
  if (process_ == kNone) return std::unexpected(std::string("wait: no process"));
  const auto pid = static_cast<pid_t>(process_);
  const bool forever = timeout == std::chrono::milliseconds::max();
  const auto deadline =
      std::chrono::steady_clock::now() + (forever ? std::chrono::hours(0) : timeout);
  int status = 0;
  for (;;) {
    if (waiter_ != kNone) {
      pollfd p{fd_of(waiter_), POLLIN, 0};
      int wait_ms = -1;
      if (!forever) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
      }
      const int ready = ::poll(&p, 1, wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return std::unexpected(std::string("timed out"));
    }
    const pid_t done = ::waitpid(pid, &status, waiter_ != kNone ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return std::unexpected("wait: " + errno_text(errno));
    if (!forever && std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::string("timed out"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  exit_code_ = decode_status(status);
  return *exit_code_;
}

void ChildProcess::release() {
  close_stdin();
  if (process_ != kNone) {
    if (!exit_code_) {
      terminate();
      (void)wait(std::chrono::milliseconds::max());
    }
    process_ = kNone;
  }
  if (waiter_ != kNone) {
    ::close(fd_of(waiter_));
    waiter_ = kNone;
  }
  stdout_.close();
}

}  // namespace pellux::host::os
