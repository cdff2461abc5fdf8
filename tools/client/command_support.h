// What the commands of pellux-client share: the time limits and identity a command line
// asks for, the printed form of the host's answers, and the authorized session that every
// command past hello and pair starts with.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "cli.h"
#include "connection.h"
#include "key_store.h"
#include "msg/records.h"

namespace pellux::client {

inline constexpr std::string_view kClientModel = "pellux-client";

// How long pairing waits for the user's answer: as long as a host keeps a pairing
// connection open.
inline constexpr std::chrono::milliseconds kPairingWait = std::chrono::seconds(260);
// How long a stream start may take: the host waits up to 10 s for its pipeline and 1.2 s
// more after a display mode change.
inline constexpr std::chrono::milliseconds kStreamStartWait = std::chrono::seconds(15);

Timeouts timeouts_of(const CommandLine& line);
// `fallback` unless --timeout was given.
std::chrono::milliseconds wait_of(const CommandLine& line, std::chrono::milliseconds fallback);

// The config folder: --config, else the default (platform.h).
std::expected<std::filesystem::path, std::string> config_dir_for(const CommandLine& line);
std::expected<DeviceKey, std::string> device_key_for(const CommandLine& line);
// Pins the key the host proved on `connection` for `endpoint` (known_hosts.h), once the host
// has taken this device in; a pin that cannot be written is warned about on `err`.
void pin_after_pairing(const DeviceKey& key, const Endpoint& endpoint, const Connection& connection,
                       std::ostream& err);
std::string device_name_for(const CommandLine& line);

// "#1 Studio display 2560x1440 (1280x720 points) 60 Hz, main"
std::string display_line(const proto::DisplayInfo& display);

struct HelloOutcome {
  proto::HostHello hello;
  std::string computed_host_id;  // fingerprint of the host key the handshake verified
  std::string sas;
  bool host_id_matches = false;
};

HelloOutcome hello_outcome(proto::HostHello hello, const Connection& connection);
// The HostHello, the computed host ID and the SAS, as `hello` prints them.
void print_hello(const HelloOutcome& outcome, const Endpoint& endpoint, std::ostream& out);
// A host ID that differs from the computed one is warned about on `err`.
void warn_on_host_id(const HelloOutcome& outcome, std::ostream& err);

class DirectPath;

struct AuthorizedSession {
  std::shared_ptr<DirectPath> direct;  // with --direct: the path under `connection`
  std::unique_ptr<Connection> connection;
  proto::HostHello hello;
};

// Connects, says hello and requires the host to know this device; with --direct, does so
// again over the direct path that this first session signals for (direct_path.h). Error for an unpaired
// device: "this device is not paired with 127.0.0.1:47800; pair it first with
// `pellux-client pair 127.0.0.1:47800`".
std::expected<AuthorizedSession, std::string> open_authorized(const CommandLine& line,
                                                              std::ostream& err);

}  // namespace pellux::client
