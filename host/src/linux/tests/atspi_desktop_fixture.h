// A private accessibility desktop for the AT-SPI tests: an Xvfb of its own, a session bus
// of its own (dbus-daemon on a socket in a temporary folder) on which the accessibility bus
// launcher starts by activation, and the tests' GTK window started on them. Nothing here
// touches the user's display or session bus: the test process's DISPLAY and
// DBUS_SESSION_BUS_ADDRESS are pointed at the private ones, and every helper gets an
// environment built here rather than the test's own.
//
// libatspi keeps its bus connection for the life of the process, so a process has one
// desktop at most, shared by its tests.
//
// Threads: the test's main thread. Lifetime: the desktop ends its processes (each in a
// process group of its own, so the bus launcher, the accessibility bus and the registry
// go with the session bus) and removes its folder when it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "linux/tests/x11_xvfb_fixture.h"

namespace pellux::host::linux_desktop::testing {

// One started helper program, ended with its whole process group.
class Helper {
 public:
  Helper() = default;
  Helper(pid_t pid) : pid_(pid) {}
  Helper(Helper&& other) noexcept;
  Helper& operator=(Helper&& other) noexcept;
  ~Helper() { stop(); }
  pid_t pid() const { return pid_; }
  void signal(int signal_number) const;
  void stop();  // SIGTERM to the group, SIGKILL after 2 s

 private:
  pid_t pid_ = -1;
};

class PrivateDesktop {
 public:
  // Starts Xvfb and the session bus and points the test process at them.
  static std::expected<PrivateDesktop, std::string> start();

  PrivateDesktop(PrivateDesktop&& other) noexcept;
  PrivateDesktop& operator=(PrivateDesktop&&) = delete;
  ~PrivateDesktop();

  // Starts the GTK test window (its accessibility bridge on).
  std::expected<Helper, std::string> start_test_window() const;

 private:
  PrivateDesktop() = default;
  std::vector<std::string> environment() const;

  std::optional<linux_x11::testing::Xvfb> xvfb_;
  std::filesystem::path folder_;
  std::string bus_address_;
  Helper bus_;
};

}  // namespace pellux::host::linux_desktop::testing
