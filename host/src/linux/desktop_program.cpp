/*
 * Looks up helper programs, starts them and collects their exit status. run_bounded and
 * spawn_reaped both start the child through spawn() and then wait with wait_for(), but differ once
 * the bound has passed: the first kills the child, the second lets it run on and keeps waiting on
 * its own thread. A value from wait_for() means the pid is used up and must not be signalled or
 * waited for again; no value means the child is still ours to reap.
 */
#include "linux/desktop_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "common/thread_name.h"
#include "os/spawn.h"

namespace pellux::host::linux_desktop {
namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

// An exit with 3 gives 3 and a death by SIGKILL (9) gives 128 + 9 = 137, so a program that itself
// exits with 137 looks the same.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::expected<pid_t, std::string> spawn(const std::filesystem::path& program,
                                        std::span<const std::string> args) {
  const std::string path = program.string();
  // These actions are carried out in the child; the host's own descriptors 0 to 2 stay as they
  // are.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // The child starts with a clean signal state (os/spawn.h): a desktop file manager must
  // not inherit the host's settings.
  const auto spawned = os::spawn_program(program, args, actions);
  ::posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return std::unexpected("spawn " + path + ": " + errno_text(spawned.error()));
  return *spawned;
}

// Waits up to `bound` for `pid` to end and reaps it. Nothing when it still runs. A pidfd
// lets the wait sleep in poll; without one the wait looks every 20 ms.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Gives -1 when the kernel lacks the call or refuses it, which selects the sleeping branch
  // below. Each return from the loop has to close the descriptor.
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  for (;;) {
    int status = 0;
    // Asked before the deadline is tested, so a child that has already ended is reported even with
    // a bound of 0, and one that ends during the last sleep is still noticed.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (pidfd >= 0) ::close(static_cast<int>(pidfd));
      return decode_status(status);
    }
    if (done < 0 && errno != EINTR) {
      // Someone else reaped it (or SIGCHLD is ignored): it is gone either way.
      if (pidfd >= 0) ::close(static_cast<int>(pidfd));
      return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so with 0.4 ms left the wait is already over.
    if (left.count() <= 0) {
      if (pidfd >= 0) ::close(static_cast<int>(pidfd));
      return std::nullopt;
    }
    if (pidfd >= 0) {
      // The result of poll is not needed, since waitpid decides on the next turn. The cap of 1 <<
      // 30 ms (about 12 days) keeps the time-out within an int; a longer bound simply polls again.
      pollfd p{static_cast<int>(pidfd), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }
}

int wait_forever(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, 0);
    if (done == pid) return decode_status(status);
    if (done < 0 && errno != EINTR) return -1;
  }
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  // An entry "/a::/b" tries /a, then the current folder, then /b. An empty search path is one
  // empty entry, so it tries the current folder once.
  for (;;) {
    const std::size_t colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    const std::filesystem::path candidate =
        std::filesystem::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    struct stat info {};
    // The file type is tested as well because a directory can pass the X_OK check too; stat
    // follows symbolic links, so a link to a program is accepted.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::string process_search_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/bin:/usr/bin";
}

std::expected<int, std::string> run_bounded(const std::filesystem::path& program,
                                            std::span<const std::string> args,
                                            std::chrono::milliseconds bound) {
  auto pid = spawn(program, args);
  if (!pid) return std::unexpected(pid.error());
  // This tests whether there is a value, not the code itself, so exit code 0 returns here too.
  if (auto code = wait_for(*pid, bound)) return *code;
  // Until it is reaped the pid cannot belong to another process, so the kill is safe.
  ::kill(*pid, SIGKILL);
  (void)wait_forever(*pid);
  return std::unexpected(program.filename().string() + " timed out after " +
                         std::to_string(bound.count()) + " ms");
}

std::expected<pid_t, std::string> spawn_reaped(const std::filesystem::path& program,
                                               std::span<const std::string> args,
                                               std::chrono::milliseconds bound, LogFn log) {
  auto pid = spawn(program, args);
  if (!pid) return std::unexpected(pid.error());
  const pid_t child = *pid;
  std::string name = program.filename().string();
  try {
    // The thread owns copies of all it uses, as it can run long after this function has returned.
    std::thread([child, bound, name = std::move(name), log = std::move(log)] {
      proto::set_current_thread_name("vc-reaper");
      std::optional<int> code = wait_for(child, bound);
      if (!code) {
        if (log) log(name + " still runs after " + std::to_string(bound.count()) + " ms");
        code = wait_forever(child);
      }
      // By now code holds a value on both paths; the -1 for a child that could not be waited for
      // is logged like an exit code.
      if (*code != 0 && log) log(name + " ended with " + std::to_string(*code));
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is reaped here, within the bound at least.
    if (!wait_for(child, bound) && log) log(name + " is left unreaped (no thread)");
  }
  return child;
}

}  // namespace pellux::host::linux_desktop
