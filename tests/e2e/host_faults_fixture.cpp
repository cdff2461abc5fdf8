/*
 * Runs the real host as a child process for the fault tests and drives the real client against it.
 * `pair_client` prepares the client's key and the host's settings, `start` forks the host and
 * learns its port from the log, and `client` then talks to that port. A positive `pid_` stands for
 * a child not yet reaped; `running`, `kill` and `terminate` all reset it once they have reaped the
 * child. `start` overwrites `pid_`, so an earlier host has to be ended first.
 */
#include "host_faults_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "common/encoding.h"
#include "desktop_process_fixture.h"
#include "key_store.h"

namespace pellux::e2e {

namespace fs = std::filesystem;

namespace {

const std::string kHost = PELLUX_HOST_BINARY;
const std::string kClient = PELLUX_CLIENT_BINARY;

}  // namespace

FaultHost::FaultHost(fs::path folder) : folder_(std::move(folder)) {
  for (const char* sub : {"appdata", "home", "run"}) fs::create_directories(folder_ / sub);
  fs::permissions(folder_ / "run", fs::perms::owner_all);
}

FaultHost::~FaultHost() { kill(); }

std::expected<void, std::string> FaultHost::pair_client() {
  const ChildResult made =
      run_child(kClient, {"selftest", "--config", client_config().string()},
                environment_with({{"HOME", home().string()}}), std::chrono::seconds(30));
  if (made.exit_code != 0) return std::unexpected("pellux-client selftest failed: " + made.out + made.err);
  auto key = client::load_or_create_device_key(client_config());
  if (!key) return std::unexpected("the client's device key: " + key.error());
  fs::create_directories(data_folder());
  // Doubled braces are fmt's escape for literal ones. The temporary stream closes at the end of
  // this statement, so the file is complete before a host can read it.
  std::ofstream(data_folder() / "settings.json") << fmt::format(
      R"({{"relay_address": "off", "trusted": [{{"public_key": "{}", "name": "e2e client", "expires_at": null}}]}})",
      proto::hex_lower(key->key.public_key()));
  return {};
}

std::string FaultHost::log_text() const { return read_text_file(data_folder() / "host.log"); }

std::expected<void, std::string> FaultHost::start(
    std::optional<int> stderr_fd, const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string no_bus = "unix:path=" + (folder_ / "no-bus").string();
  std::map<std::string, std::optional<std::string>> changes = {
      {"APPDATA", (folder_ / "appdata").string()},
      {"HOME", home().string()},
      {"USERPROFILE", std::nullopt},
      {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
      {"XDG_CONFIG_HOME", std::nullopt},
      {"XDG_DOWNLOAD_DIR", std::nullopt},
      {"DBUS_SESSION_BUS_ADDRESS", no_bus},
      {"DBUS_SYSTEM_BUS_ADDRESS", no_bus},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"COMPUTERNAME", "e2e-faults"},
      {"PELLUX_LANG", "en"},
      {"VELOCANE_RELAY", std::nullopt},
      {"VELOCANE_PORT", "0"}};
  // The caller's entries come last and replace the defaults above, which is how a test can name a
  // bus of its own.
  for (const auto& [name, value] : env) changes[name] = value;
  std::vector<std::string> environment = environment_with(changes);
  std::vector<char*> envp;
  // These pointers lead into the strings of `environment`, which must stay unchanged until
  // `execve`.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = kHost;
  char* argv[] = {program.data(), nullptr};

  // host.log outlives a restart, so the search begins past its present end; otherwise the previous
  // run's port would be taken.
  const std::size_t log_before = log_text().size();
  const std::string output = (folder_ / "host.out").string();
  const int out_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out_fd < 0) return std::unexpected("cannot open " + output);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(out_fd);
    return std::unexpected(std::string("fork failed: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before `prctl` took effect, no death signal would ever come; a changed
    // parent ID reveals that.
    if (::getppid() != parent) ::_exit(126);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(stderr_fd.value_or(out_fd), STDERR_FILENO);
    // A blocked-signal mask survives `execve`, so a SIGTERM blocked in the runner would stay
    // blocked in the host.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The test runner may ignore SIGPIPE; the host must not inherit that.
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(out_fd);

  const bool up = wait_until(
      [&] {
        const std::string log = log_text();
        const auto at = log.find("] listening on port ", log_before);
        // Waiting for the newline keeps a half-written port number from being parsed.
        if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
          // The searched text is 20 characters long, so "] listening on port 40123" leaves
          // "40123".
          port_ = static_cast<std::uint16_t>(std::stoi(log.substr(at + 20)));
          return true;
        }
        // A host that has died also ends the wait, so `up` alone doesn't prove success and
        // `running` is asked again below.
        return !running();
      },
      kStartLimit);
  if (!up || !running()) {
    return std::unexpected("the host did not start listening; its output:\n" +
                           read_text_file(folder_ / "host.out"));
  }
  return {};
}

bool FaultHost::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG gives 0 while the child lives. Otherwise this call reaps it and its exit status is
  // dropped, so a later `terminate` returns nothing.
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

void FaultHost::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::optional<int> FaultHost::terminate() {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // The lambda keeps the exit status in `status`; after 20 seconds without an end, `kill` takes
  // over and no code is returned.
  const bool ended = wait_until(
      [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(20));
  if (!ended) {
    kill();
    return std::nullopt;
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

ChildResult FaultHost::client(const std::string& command, const std::vector<std::string>& args,
                              std::chrono::seconds limit) const {
  std::vector<std::string> all{command, endpoint()};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back("--config");
  all.push_back(client_config().string());
  return run_child(kClient, all, environment_with({{"HOME", home().string()}}), limit);
}

}  // namespace pellux::e2e
