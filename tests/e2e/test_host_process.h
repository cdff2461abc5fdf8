// pellux-test-host (test_host/) as a child process of a test: started with its options, its
// standard input kept as the control channel (test_host/control.h), its standard output read
// for "listening on PORT" and for the answers to control commands, its standard error in a
// file of the data folder. The destructor closes the control channel, which ends the host,
// and kills it if it has not ended within a few seconds. POSIX only, like the tier.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pellux::e2e {

class TestHostProcess {
 public:
  // Limits that only keep a broken host from hanging the run; nothing is measured.
  static constexpr std::chrono::seconds kReplyLimit{30};
  static constexpr std::chrono::seconds kEndLimit{10};

  // `data` is the host's data folder; `args` the other options.
  static std::expected<std::unique_ptr<TestHostProcess>, std::string> start(
      const std::string& program, const std::filesystem::path& data,
      const std::vector<std::string>& args) {
    std::unique_ptr<TestHostProcess> host(new TestHostProcess(data));
    if (auto started = host->spawn(program, args); !started) return std::unexpected(started.error());
    auto line = host->read_line();
    if (!line || !line->starts_with("listening on ")) {
      return std::unexpected("the test host did not start: " + host->stderr_text());
    }
    host->port_ = static_cast<std::uint16_t>(std::stoi(line->substr(13)));
    return host;
  }

  ~TestHostProcess() { stop(); }
  TestHostProcess(const TestHostProcess&) = delete;
  TestHostProcess& operator=(const TestHostProcess&) = delete;

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& data() const { return data_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  // Sends one control command; the answer's lines, the last one "ok ..." or "error ...".
  // A host that does not answer gives one line "error no answer".
  std::vector<std::string> command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      return {"error cannot write to the test host"};
    }
    std::vector<std::string> answer;
    for (;;) {
      auto got = read_line();
      if (!got) {
        answer.push_back("error no answer");
        return answer;
      }
      answer.push_back(*got);
      if (got->starts_with("ok") || got->starts_with("error")) return answer;
    }
  }
  // The last line of the answer, for commands that answer on one line.
  std::string ask(const std::string& line) { return command(line).back(); }

  std::string log_text() const { return read_file(data_ / "host.log"); }
  std::string stderr_text() const { return read_file(data_ / "test-host.stderr"); }

  // Ends the host: the control channel closes, and the host ends as it does at a user's quit.
  void stop() {
    if (pid_ <= 0) return;
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

 private:
  explicit TestHostProcess(std::filesystem::path data) : data_(std::move(data)) {}

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::expected<void, std::string> spawn(const std::string& program,
                                         const std::vector<std::string>& args) {
    std::filesystem::create_directories(data_);
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
      ::close(in_pipe[0]);
      ::close(in_pipe[1]);
      return std::unexpected(std::string("pipe failed"));
    }
    std::vector<std::string> all{program, "--data", data_.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err_path = (data_ / "test-host.stderr").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    if (rc != 0) {
      pid_ = -1;
      return std::unexpected(std::string("spawn failed: ") + std::strerror(rc));
    }
    return {};
  }

  std::optional<std::string> read_line() {
    const auto deadline = std::chrono::steady_clock::now() + kReplyLimit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd fd{out_, POLLIN, 0};
      const int n = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  std::filesystem::path data_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::uint16_t port_ = 0;
};

}  // namespace pellux::e2e
