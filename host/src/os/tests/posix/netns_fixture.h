// Runs a piece of a test inside a fresh network namespace of its own (Linux, root only),
// so that adapter and route code meets real interfaces that the test itself builds with
// `ip`, and nothing can leave the machine. The namespace ends with the forked child.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pellux::host::testing_netns {

// Why the namespace tests cannot run here, or nothing when they can.
inline std::optional<std::string> unavailable_reason() {
  if (::geteuid() != 0) return "needs root to create a network namespace";
  if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/sbin/ip", X_OK) != 0 &&
      ::access("/usr/bin/ip", X_OK) != 0) {
    return "needs the ip command (iproute2)";
  }
  return std::nullopt;
}

// /sys/class/net shows the interfaces of the namespace that mounted sysfs, so the child
// mounts a sysfs of its own in a private mount namespace, as `ip netns exec` does.
inline bool enter_fresh_netns() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  if (::mount("", "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return false;
  ::umount2("/sys", MNT_DETACH);
  return ::mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0;
}

// Forks; the child enters a new network namespace, runs `setup` (shell commands, each must
// succeed), then `body`, and sends back what body returns. Gives the text, or nothing
// when the namespace or a setup command failed (the reason goes to `failure`).
inline std::optional<std::string> run_in_fresh_netns(const std::vector<std::string>& setup,
                                                     const std::function<std::string()>& body,
                                                     std::string* failure) {
  int fds[2];
  if (::pipe(fds) != 0) {
    *failure = "pipe";
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    *failure = "fork";
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (!enter_fresh_netns()) {
      out = "!unshare failed";
    } else {
      for (const auto& command : setup) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
          out = "!setup failed: " + command;
          break;
        }
      }
      if (out.empty()) out = body();
    }
    std::size_t off = 0;
    while (off < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!text.empty() && text.front() == '!') {
    *failure = text.substr(1);
    return std::nullopt;
  }
  return text;
}

}  // namespace pellux::host::testing_netns
