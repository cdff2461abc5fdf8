// The real pellux-relay as a child process of a test, and what a test reads from the logs
// of the relay and of the host around it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "child_process.h"
#include "desktop_process_fixture.h"

namespace pellux::e2e {

namespace fs = std::filesystem;

// The port of the relay's "listening on PORT" line in `log`; 0 while there is none.
inline int listening_port(const std::string& log) {
  const auto at = log.find("listening on ");
  if (at == std::string::npos) return 0;
  int port = 0;
  for (std::size_t i = at + 13; i < log.size() && log[i] >= '0' && log[i] <= '9' && port < 65536; ++i) {
    port = port * 10 + (log[i] - '0');
  }
  return at + 13 < log.size() && log.find('\n', at) != std::string::npos && port < 65536 ? port : 0;
}

// A pellux-relay on 127.0.0.1 with a free port, its log in `dir`/relay.log; with a Redis URL
// it shares that registry (a TTL of 3 s), else it keeps its own in memory.
class RelayProcess {
 public:
  static std::expected<RelayProcess, std::string> start(const fs::path& dir, const std::string& redis_url = {}) {
    fs::create_directories(dir);
    ProcessLaunch launch;
    launch.program = PELLUX_RELAY_BINARY;
    launch.args = {"--listen", "127.0.0.1:0", "--status", "1"};
    if (!redis_url.empty()) launch.args.insert(launch.args.end(), {"--redis", redis_url, "--registry-ttl", "3"});
    launch.env = environment_with({});
    launch.output = dir / "relay.log";
    auto process = BackgroundProcess::start(launch);
    if (!process) return std::unexpected(process.error());
    std::string log;
    int port = 0;
    if (!wait_until([&] { log = read_text_file(dir / "relay.log"); return (port = listening_port(log)) > 0; },
                    std::chrono::seconds(20))) {
      return std::unexpected("pellux-relay did not start:\n" + log);
    }
    return RelayProcess(dir, std::move(*process), static_cast<std::uint16_t>(port));
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log_text() const { return read_text_file(dir_ / "relay.log"); }
  void kill() { process_.reset(); }

 private:
  RelayProcess(fs::path dir, BackgroundProcess process, std::uint16_t port)
      : dir_(std::move(dir)), process_(std::move(process)), port_(port) {}
  fs::path dir_;
  std::optional<BackgroundProcess> process_;
  std::uint16_t port_ = 0;
};

// The host ID of the host's start line ("… (ID 1234 5678 9012, …"); empty while there is none.
inline std::string host_id_in_log(const std::string& log) {
  for (std::size_t at = log.find("(ID "); at != std::string::npos; at = log.find("(ID ", at + 1)) {
    const std::string id = log.substr(at + 4, 14);
    bool shaped = id.size() == 14 && log.size() > at + 18 && log[at + 18] == ',';
    for (std::size_t i = 0; shaped && i < id.size(); ++i) {
      shaped = (i == 4 || i == 9) ? id[i] == ' ' : (id[i] >= '0' && id[i] <= '9');
    }
    if (shaped) return id;
  }
  return std::string();
}

}  // namespace pellux::e2e
