#include "linux/tests/atspi_desktop_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace pellux::host::linux_desktop::testing {
namespace {

using namespace std::chrono_literals;

// Starts `args` with exactly `env` in a process group of its own; `keep_fd` stays open in
// the child. The child dies with the test process.
std::expected<Helper, std::string> spawn(std::vector<std::string> args,
                                         std::vector<std::string> env, int keep_fd = -1) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork failed"));
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    // Standard error stays: what a helper complains about shows in the test's output.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also from here, so the group exists before stop() can need it
  return Helper(pid);
}

// Reads from `fd` until a newline, at most `limit` long.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  text.erase(text.find('\n'));
  return text;
}

}  // namespace

Helper::Helper(Helper&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Helper& Helper::operator=(Helper&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

void Helper::signal(int signal_number) const {
  if (pid_ > 0) kill(pid_, signal_number);
}

void Helper::stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGCONT);  // a stopped process can't act on SIGTERM
  kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  bool reaped = false;
  while (!reaped && std::chrono::steady_clock::now() < deadline) {
    const pid_t r = waitpid(pid_, nullptr, WNOHANG);
    reaped = r == pid_ || (r < 0 && errno == ECHILD);
    if (!reaped) std::this_thread::sleep_for(10ms);
  }
  // The rest of the group (an activated bus launcher, its bus and registry) goes too.
  kill(-pid_, SIGKILL);
  if (!reaped) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::expected<PrivateDesktop, std::string> PrivateDesktop::start() {
  PrivateDesktop desktop;
  auto xvfb = linux_x11::testing::Xvfb::start();
  if (!xvfb) return std::unexpected(xvfb.error());
  desktop.xvfb_.emplace(std::move(*xvfb));

  std::string pattern = (std::filesystem::temp_directory_path() / "pellux-atspi-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return std::unexpected(std::string("mkdtemp failed"));
  desktop.folder_ = pattern;
  std::filesystem::create_directory(desktop.folder_ / "run");
  chmod((desktop.folder_ / "run").c_str(), 0700);
  desktop.bus_address_ = "unix:path=" + (desktop.folder_ / "bus").string();

  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe2 failed"));
  auto bus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nosyslog",
                    "--address=" + desktop.bus_address_,
                    "--print-address=" + std::to_string(ready[1])},
                   desktop.environment(), ready[1]);
  close(ready[1]);
  if (!bus) {
    close(ready[0]);
    return std::unexpected(bus.error());
  }
  desktop.bus_ = std::move(*bus);
  const std::optional<std::string> address = read_line(ready[0], 10s);
  close(ready[0]);
  if (!address) return std::unexpected(std::string("the private session bus did not start"));

  // The test process itself: libatspi finds the accessibility bus through these.
  setenv("DISPLAY", desktop.xvfb_->display().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus_address_.c_str(), 1);
  unsetenv("AT_SPI_BUS_ADDRESS");
  unsetenv("WAYLAND_DISPLAY");
  return desktop;
}

std::vector<std::string> PrivateDesktop::environment() const {
  const std::string run = (folder_ / "run").string();
  return {"PATH=/usr/bin:/bin",
          "HOME=" + folder_.string(),
          "XDG_RUNTIME_DIR=" + run,
          "DISPLAY=" + xvfb_->display(),
          "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
          "GSETTINGS_BACKEND=memory",
          "GDK_BACKEND=x11",
          "GTK_IM_MODULE=gtk-im-context-simple",
          // A sanitizer build of the window reports nothing about GTK's own allocations.
          "ASAN_OPTIONS=detect_leaks=0"};
}

std::expected<Helper, std::string> PrivateDesktop::start_test_window() const {
  return spawn({PELLUX_ATSPI_TEST_WINDOW}, environment());
}

PrivateDesktop::PrivateDesktop(PrivateDesktop&& other) noexcept
    : xvfb_(std::move(other.xvfb_)),
      folder_(std::exchange(other.folder_, {})),
      bus_address_(std::move(other.bus_address_)),
      bus_(std::move(other.bus_)) {
  other.xvfb_.reset();
}

PrivateDesktop::~PrivateDesktop() {
  bus_.stop();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

}  // namespace pellux::host::linux_desktop::testing
