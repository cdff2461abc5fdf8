#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "helper_process.h"

extern char** environ;

namespace pellux::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PosixHelper final : public HelperProcess {
 public:
  PosixHelper(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  ~PosixHelper() override {
    if (in_ >= 0) ::close(in_);
    // End of input ends the offering side; a helper that does not end is killed.
    for (int i = 0; i < 200 && !reaped(); ++i) std::this_thread::sleep_for(10ms);
    if (!reaped()) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (out_ >= 0) ::close(out_);
  }

  std::optional<std::string> read_line(std::chrono::milliseconds timeout, std::size_t max_line) override {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return line;
      }
      if (buffer_.size() > max_line) ended_ = true;
      if (ended_) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left < 0ms) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[8192];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool ended() const override { return ended_; }

  bool write_line(std::string_view line) override {
    std::string data(line);
    data.push_back('\n');
    std::size_t done = 0;
    while (done < data.size()) {
      // MSG_NOSIGNAL exists for sockets only; a pipe whose reader is gone raises SIGPIPE,
      // which the client ignores while a helper runs (start).
      const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  bool reaped() {
    if (done_) return true;
    const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
    done_ = r == pid_ || (r < 0 && errno == ECHILD);
    return done_;
  }

  pid_t pid_;
  int in_;
  int out_;
  std::string buffer_;
  bool ended_ = false;
  bool done_ = false;
};

}  // namespace

std::expected<std::unique_ptr<HelperProcess>, std::string> HelperProcess::start(const fs::path& program,
                                                                               const std::vector<std::string>& args) {
  // A helper that goes away must not end the client through SIGPIPE on a write.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected("cannot start " + program.string() + ": " + std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected("cannot start " + program.string() + ": " + std::strerror(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::unexpected("cannot start " + program.string() + ": " + std::strerror(rc));
  }
  return std::make_unique<PosixHelper>(pid, in[1], out[0]);
}

std::optional<fs::path> default_direct_peer() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "pellux-direct-peer";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / "pellux-direct-peer";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return std::nullopt;
}

}  // namespace pellux::client
