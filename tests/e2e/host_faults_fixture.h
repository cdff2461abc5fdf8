// The real pellux-host as an attacker and a careless user meet it: started, killed and
// started again in one data folder, with its standard error where the test wants it, and
// the real pellux-client paired with it the way desktop_host_fixture.h pairs (the client's
// ID written into settings.json before the host's first start).
//
// The environment is that of desktop_host_fixture.h without a display: a data folder,
// home and runtime folder of the test's own, both D-Bus addresses on a socket that does
// not exist unless the test names a bus of its own, the relay off and port 0.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace pellux::e2e {

class FaultHost {
 public:
  // Only keeps a broken host from hanging the run.
  static constexpr std::chrono::seconds kStartLimit{20};

  explicit FaultHost(std::filesystem::path folder);
  ~FaultHost();
  FaultHost(const FaultHost&) = delete;
  FaultHost& operator=(const FaultHost&) = delete;

  // Makes the client's device key and writes its ID into the paired list of a fresh data
  // folder. Call before the first start.
  std::expected<void, std::string> pair_client();

  // Starts the host and waits until host.log names its port. `stderr_fd`, when given, is
  // the host's standard error (else it goes with standard output to host.out); `env` sets
  // further variables.
  std::expected<void, std::string> start(
      std::optional<int> stderr_fd = std::nullopt,
      const std::vector<std::pair<std::string, std::string>>& env = {});
  // SIGKILL, as a crash or a power cut ends it; reaped.
  void kill();
  // SIGTERM; the exit code, when it exited normally.
  std::optional<int> terminate();
  bool running();

  std::uint16_t port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path data_folder() const { return folder_ / "appdata" / "Pellux Remote"; }
  std::filesystem::path home() const { return folder_ / "home"; }
  std::filesystem::path downloads() const { return home() / "Downloads"; }
  std::filesystem::path client_config() const { return folder_ / "client"; }
  std::string log_text() const;

  // pellux-client COMMAND ENDPOINT ARGS... --config CLIENT, run to its end.
  ChildResult client(const std::string& command, const std::vector<std::string>& args = {},
                     std::chrono::seconds limit = std::chrono::seconds(60)) const;

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace pellux::e2e
