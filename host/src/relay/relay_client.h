// The relay client: one thread ("vc-relay"), started once by start-up with HostState; it never
// returns. It keeps one control connection to a relay, registers under the host ID, proves
// that it owns the host key, answers pings, and starts a relayed data connection
// (session/relay_data.h) for every client the relay announces.
//
// Each round:
//   1. the relay list from relay_address and default_relay (relay_rules.h), copied under the
//      settings lock;
//   2. no relay: sleep 5 s and start over;
//   3. probe every relay at once (one short-lived "vc-relay-probe" thread each: resolve,
//      connect within 2 s, close) and order them fastest first (order_relays);
//   4. for each relay in that order: connect within 5 s, TCP_NODELAY, a 150 s receive
//      time-out, send the registration line, then serve its lines (challenge → proof,
//      ping → pong, "registered" logged, "incoming" → a data connection, "error" ends the
//      connection with "relay refused registration: {}") until something ends it; a
//      connection that lasted more than 30 s resets the backoff; log "relay {}: {}";
//   5. sleep the backoff (1, 2, 4, … 30 s) and start over.
// Nothing is sent unprompted after the registration line. Announcements beyond
// kMaxIncomingPerSecond in one second are ignored (one log line per second at most), and a
// line over kMaxControlLine bytes ends the connection with "relay line too long".
//
// Data connections live on by themselves: each runs on its own detached "vc-relay-data"
// thread, which the control connection never waits for.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relay/relay_rules.h"
#include "session/host_state.h"

namespace pellux::host::relay {

inline constexpr std::chrono::milliseconds kProbeTimeout{2'000};
inline constexpr std::chrono::milliseconds kConnectTimeout{5'000};
inline constexpr std::chrono::milliseconds kReceiveTimeout{150'000};
inline constexpr std::chrono::milliseconds kOffPoll{5'000};

struct RelayClientOptions {
  std::chrono::milliseconds probe_timeout = kProbeTimeout;
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds receive_timeout = kReceiveTimeout;
  std::chrono::milliseconds off_poll = kOffPoll;
  std::size_t max_incoming_per_second = kMaxIncomingPerSecond;
  // Empty members take the system's: std::this_thread::sleep_for, the steady clock, a
  // detached thread running session::run_relayed_data, the host's log, probe_relay.
  std::function<void(std::chrono::milliseconds)> sleep;
  session::SteadyNow now;
  std::function<void(std::string relay, std::string session)> start_data;
  std::function<void(std::string_view)> log;
  std::function<std::optional<std::chrono::nanoseconds>(const std::string& relay)> probe;
};

// The time a TCP connect to `relay` ("host:port") takes, or nothing when resolving or
// connecting fails within `timeout`. The connection is closed at once.
std::optional<std::chrono::nanoseconds> probe_relay(const std::string& relay,
                                                    std::chrono::milliseconds timeout);

// One control connection to `relay`, from connect to its end; the text that ended it
// ("closed", "io: timed out", "protocol: …", "relay refused registration: \"bad_proof\"", …).
// `options` must be complete (see relay_loop).
std::string run_control_connection(const std::shared_ptr<session::HostState>& state,
                                   const std::string& relay, const RelayClientOptions& options);

// One round, steps 1 to 5 (the sleep included).
void relay_round(const std::shared_ptr<session::HostState>& state, const RelayClientOptions& options,
                 Backoff& backoff);

// The thread body.
[[noreturn]] void relay_loop(std::shared_ptr<session::HostState> state, RelayClientOptions options = {});

// The options with every empty member filled with the system's.
RelayClientOptions with_system_defaults(std::shared_ptr<session::HostState> state, RelayClientOptions options);

}  // namespace pellux::host::relay
