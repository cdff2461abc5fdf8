// The real pellux-host program, started by each test with a data folder, a runtime folder
// and a port of its own, and talked to by the real pellux-client program on 127.0.0.1.
//
// The host's environment keeps it away from everything outside the test: APPDATA and HOME
// point into the test's temporary folder, XDG_RUNTIME_DIR holds its single-instance lock,
// and both D-Bus addresses name a socket that does not exist, so neither the user's keyring
// nor logind or the screen saver is touched (the key falls back to an owner-only file, the
// keep-awake thread logs one line and goes on).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "frame/socket.h"
#include "platform.h"

extern char** environ;

namespace pellux::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHost = PELLUX_HOST_BINARY;
const std::string kClient = PELLUX_CLIENT_BINARY;
// Only keeps a broken host from hanging the run; nothing is measured against it.
constexpr auto kGuard = 60s;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The messages of a log file, without their "[seconds.millis] " prefixes.
std::vector<std::string> log_messages(const fs::path& file) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(read_file(file))) {
    const auto at = line.find("] ");
    out.push_back(line.starts_with('[') && at != std::string::npos ? line.substr(at + 2) : line);
  }
  return out;
}

// Whether `wanted` appear in `lines` in this order (other lines may stand between them).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  auto it = lines.begin();
  for (const std::string& w : wanted) {
    it = std::find(it, lines.end(), w);
    if (it == lines.end()) return false;
    ++it;
  }
  return true;
}

std::optional<std::string> value_after(const std::vector<std::string>& lines, std::string_view prefix) {
  for (const std::string& l : lines) {
    if (l.starts_with(prefix)) return l.substr(prefix.size());
  }
  return std::nullopt;
}

// A port that was free a moment ago: bound by the system's choice, then released.
std::uint16_t free_port() {
  auto listener = proto::Listener::bind("0.0.0.0", 0);
  EXPECT_TRUE(listener.has_value());
  return listener ? listener->port() : 0;
}

// One running pellux-host, its standard output and error in files. The destructor kills
// a host that is still running, so no test leaves one behind.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& env, const fs::path& out, const fs::path& err) {
    std::vector<char*> argv{const_cast<char*>(kHost.c_str()), nullptr};
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, kHost.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)reap(kGuard);
    }
  }

  bool started() const { return pid_ > 0; }
  bool running() {
    return pid_ > 0 && !exit_code_ && ::waitpid(pid_, &status_, WNOHANG) == 0;
  }
  // Sends SIGTERM and returns the exit code (nothing when it did not exit normally or
  // did not end within the guard).
  std::optional<int> terminate() {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, SIGTERM);
    return reap(kGuard);
  }

 private:
  std::optional<int> reap(std::chrono::seconds guard) {
    const auto until = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < until) {
      const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        if (WIFEXITED(status_)) exit_code_ = WEXITSTATUS(status_);
        return exit_code_;
      }
      if (r < 0) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  pid_t pid_ = -1;
  int status_ = 0;
  std::optional<int> exit_code_;
};

class HostStart : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = client::TempDir::create("host-start-test");
    ASSERT_TRUE(made.has_value()) << made.error();
    temp_.emplace(std::move(*made));
    for (const char* d : {"appdata", "home", "run"}) fs::create_directory(dir(d));
    fs::permissions(dir("run"), fs::perms::owner_all);
    port_ = free_port();
  }

  fs::path dir(const char* name) const { return temp_->path() / name; }
  fs::path data_folder() const { return dir("appdata") / "Pellux Remote"; }
  fs::path host_log() const { return data_folder() / "host.log"; }

  std::vector<std::string> host_env() const {
    const std::string no_bus = "unix:path=" + (temp_->path() / "no-bus").string();
    return environment_with({{"APPDATA", dir("appdata").string()},
                             {"HOME", dir("home").string()},
                             {"XDG_RUNTIME_DIR",
                              runtime_dir_ ? std::optional(dir("run").string()) : std::nullopt},
                             {"XDG_CONFIG_HOME", std::nullopt},
                             {"DBUS_SESSION_BUS_ADDRESS", no_bus},
                             {"DBUS_SYSTEM_BUS_ADDRESS", no_bus},
                             {"DISPLAY", std::nullopt},
                             {"COMPUTERNAME", "e2e-host"},
                             {"PELLUX_LANG", "en"},
                             {"VELOCANE_RELAY", std::nullopt},
                             {"VELOCANE_PORT", std::to_string(port_)}});
  }

  // Starts the host and waits (bounded) until host.log says where it listens.
  std::unique_ptr<HostProcess> start_host(std::uint16_t* listening = nullptr) {
    const std::size_t before = fs::exists(host_log()) ? log_messages(host_log()).size() : 0;
    auto host = std::make_unique<HostProcess>(host_env(), dir("host.out"), dir("host.err"));
    EXPECT_TRUE(host->started());
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < until && host->running()) {
      if (fs::exists(host_log())) {
        const auto messages = log_messages(host_log());
        for (std::size_t i = before; i < messages.size(); ++i) {
          if (messages[i].starts_with("listening on port ")) {
            if (listening) *listening = static_cast<std::uint16_t>(std::stoi(messages[i].substr(18)));
            return host;
          }
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the host did not start listening; its standard error:\n"
                  << read_file(dir("host.err"));
    return host;
  }

  ChildResult hello(std::uint16_t port) const {
    return run_child(kClient,
                     {"hello", fmt::format("127.0.0.1:{}", port), "--config", dir("client").string()},
                     environment_with({{"HOME", dir("home").string()}}));
  }

  // The host ID and fingerprint of the start-up line, checked against its format.
  struct Identity {
    std::string host_id;
    std::string fingerprint;
  };
  std::optional<Identity> identity_in_log() const {
    constexpr std::string_view kPrefix = "Pellux Remote host 0.1.1 (ID ";
    for (const std::string& m : log_messages(host_log())) {
      if (!m.starts_with(kPrefix)) continue;
      const auto comma = m.find(", fingerprint ");
      if (comma == std::string::npos || !m.ends_with(")")) return std::nullopt;
      Identity id{m.substr(kPrefix.size(), comma - kPrefix.size()),
                  m.substr(comma + 14, m.size() - comma - 15)};
      return id;
    }
    return std::nullopt;
  }

  std::optional<client::TempDir> temp_;
  std::uint16_t port_ = 0;
  bool runtime_dir_ = true;  // false: no XDG_RUNTIME_DIR, the lock goes beside the data folder
};

TEST_F(HostStart, ClientHelloCompletesAndTheLogFollowsStartUp) {
  auto host = start_host();
  auto r = hello(port_);
  ASSERT_FALSE(r.killed);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  const auto out = lines_of(r.out);
  const auto id = identity_in_log();
  ASSERT_TRUE(id.has_value()) << read_file(host_log());
  EXPECT_EQ(value_after(out, "  host ID:       "), id->host_id) << r.out;
  EXPECT_EQ(id->host_id.size(), 14u);
  EXPECT_EQ(id->fingerprint.size(), 19u);
  EXPECT_EQ(value_after(out, "  name:          "), "e2e-host");
  EXPECT_EQ(value_after(out, "  OS:            "), "Linux");
  EXPECT_EQ(value_after(out, "  authorized:    "), "no (this device is not paired with the host)");
  EXPECT_EQ(value_after(out, "Host ID computed from the host key: "), id->host_id + " (matches)");

  // The connection's lines follow start-up's in host.log (and the same lines reach
  // standard error).
  const std::vector<std::string> expected = {
      fmt::format("Pellux Remote host 0.1.1 (ID {}, fingerprint {})", id->host_id, id->fingerprint),
      fmt::format("listening on port {}", port_),
      "secure session with 127.0.0.1 (direct)",
  };
  EXPECT_TRUE(in_order(log_messages(host_log()), expected)) << read_file(host_log());
  EXPECT_TRUE(in_order(log_messages(dir("host.err")), expected)) << read_file(dir("host.err"));
  EXPECT_TRUE(fs::exists(data_folder() / "settings.json"));
  EXPECT_TRUE(fs::exists(data_folder() / "host.key"));

  EXPECT_EQ(host->terminate(), 0);
}

TEST_F(HostStart, SecondStartSaysAlreadyRunningAndLeavesTheFirstServing) {
  auto first = start_host();
  const std::string log_before = read_file(host_log());

  auto second = run_child(kHost, {}, host_env());
  ASSERT_FALSE(second.killed);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(second.err.starts_with("Pellux Remote is already running.\n\n")) << second.err;
  EXPECT_EQ(second.out, "");

  EXPECT_TRUE(first->running());
  EXPECT_EQ(read_file(host_log()).substr(0, log_before.size()), log_before);
  auto r = hello(port_);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Only one host ever started in this folder.
  const auto messages = log_messages(host_log());
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("Pellux Remote host "); }),
            1);
  EXPECT_EQ(first->terminate(), 0);
}

// Without a runtime folder, on an account whose config folder does not exist yet, the very
// first host still holds the lock: a second start finds it running.
TEST_F(HostStart, FirstStartWithoutARuntimeFolderStillKeepsASecondHostOut) {
  runtime_dir_ = false;
  ASSERT_FALSE(fs::exists(data_folder()));
  auto first = start_host();
  auto second = run_child(kHost, {}, host_env());
  ASSERT_FALSE(second.killed);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(second.err.starts_with("Pellux Remote is already running.\n\n")) << second.err;
  EXPECT_TRUE(fs::exists(dir("appdata") / "pellux-remote-host.lock"));
  EXPECT_EQ(first->terminate(), 0);
}

TEST_F(HostStart, SigtermEndsWithZeroAndTheIdentitySurvivesARestart) {
  auto host = start_host();
  const auto first = identity_in_log();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(host->terminate(), 0);
  EXPECT_TRUE(in_order(log_messages(host_log()), {"stopping on SIGTERM"})) << read_file(host_log());

  fs::remove(host_log());
  auto again = start_host();
  const auto second = identity_in_log();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->host_id, first->host_id);
  EXPECT_EQ(second->fingerprint, first->fingerprint);
  EXPECT_EQ(again->terminate(), 0);
}

TEST_F(HostStart, PairedListEditedByHandIsDroppedAndTheLogSaysSo) {
  auto host = start_host();
  ASSERT_EQ(host->terminate(), 0);

  // A device added to settings.json behind the host's back; trusted_mac no longer matches.
  const fs::path settings = data_folder() / "settings.json";
  std::string text = read_file(settings);
  const auto at = text.find("\"trusted\": []");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 13,
               "\"trusted\": [{\"public_key\": \"" + std::string(64, 'a') +
                   "\", \"name\": \"Intruder\", \"expires_at\": null}]");
  std::ofstream(settings, std::ios::binary | std::ios::trunc) << text;

  host = start_host();
  EXPECT_TRUE(in_order(log_messages(host_log()),
                       {"paired-device list was changed outside Pellux Remote: removing all "
                        "paired devices",
                        fmt::format("listening on port {}", port_)}))
      << read_file(host_log());
  EXPECT_EQ(read_file(settings).find("Intruder"), std::string::npos);
  EXPECT_EQ(host->terminate(), 0);
}

// The real 30 seconds of retries (16 attempts 2 s apart) before the host takes any free
// port. Registered on its own with the CTest label "slow" (tests/e2e/CMakeLists.txt), which
// sets PELLUX_SLOW_TESTS; the unit tests cover the same rule with the waits recorded.
TEST_F(HostStart, SlowBusyPortFallsBackToAFreePortAfterThirtySeconds) {
  if (std::getenv("PELLUX_SLOW_TESTS") == nullptr) GTEST_SKIP() << "slow tier only";
  auto held = proto::Listener::bind("0.0.0.0", port_);
  ASSERT_TRUE(held.has_value());
  std::uint16_t listening = 0;
  auto host = start_host(&listening);
  ASSERT_NE(listening, 0);
  EXPECT_NE(listening, port_);
  auto r = hello(listening);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(host->terminate(), 0);
}

}  // namespace
}  // namespace pellux::e2e
