// Long-running child processes of the desktop tests: the private X and sound servers, the
// host and the tone player. Each is started with the whole environment the test gives it
// (nothing of the user's session leaks in unless the test passes it on) and belongs to one
// object: destroying it ends the process (SIGTERM, then SIGKILL) and reaps it.
//
// A child also dies with the thread that started it (PR_SET_PDEATHSIG), so a test binary
// that crashes leaves no server behind; start them from the test's own thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellux::e2e {

// The program's full path when it is on PATH (the test process's own PATH).
std::optional<std::filesystem::path> find_program(std::string_view name);

struct ProcessLaunch {
  std::filesystem::path program;  // a full path
  std::vector<std::string> args;  // without the program itself
  std::vector<std::string> env;   // NAME=value, the whole environment
  // Standard output and error both go to this file (appended); empty: /dev/null.
  std::filesystem::path output;
  // When set, this descriptor of the test process becomes the child's descriptor 3.
  std::optional<int> pass_as_fd3;
};

class BackgroundProcess {
 public:
  static std::expected<BackgroundProcess, std::string> start(const ProcessLaunch& launch);

  BackgroundProcess(BackgroundProcess&& other) noexcept;
  BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess() { (void)stop(); }

  pid_t pid() const { return pid_; }
  // False once the process has ended (it is then reaped).
  bool running();
  // SIGTERM, at most `grace` to end, then SIGKILL. The exit code when it exited normally.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  explicit BackgroundProcess(pid_t pid) : pid_(pid) {}
  bool reap(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// Waits until `done()` holds, looking every 10 ms, for at most `limit`.
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string read_text_file(const std::filesystem::path& path);

}  // namespace pellux::e2e
