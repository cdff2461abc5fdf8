// pellux-relay's server: one listening socket, one Asio thread pool ("vc-relay-io") for every
// connection, and one registry thread ("vc-relay-registry") for the registry's blocking calls.
//
// A host's control connection: registration line → a challenge with a fresh random nonce
// → the proof, verified with the registered key against the host ID → the registry claim
// → "registered"; then a ping every ping_interval, and the connection ends when no line came
// for host_silence. A client names a host ID: when this relay holds the host, it announces
// a fresh session id to the host ("incoming") and waits for the host's data connection with
// that id; when another relay holds it (the registry says so), the client is redirected
// there; otherwise it is refused with host_offline. Once both sides are there, each gets
// {"ok":true} and the relay copies bytes both ways, reading from one side only after the
// previous read was written to the other (back-pressure: a slow reader slows its writer).
//
// Limits: connections in all and per address, announced sessions waiting and live per host
// ID, the line length, and a time-out on every step (first line, proof, pairing, host
// silence). Every refusal is one error line (relay_lines.h) and the close.
//
// Threads: start() returns with the pool running; stop() (also the destructor) closes the
// listener and every connection and joins the threads. status() may be called from any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "registry.h"

namespace pellux::relay {

struct RelayConfig {
  std::string listen_address = "0.0.0.0";
  std::uint16_t listen_port = 47900;  // 0: any free port
  // The address other relays send clients to ("host:port"); empty: listen address and
  // bound port.
  std::string advertise;
  std::size_t threads = 0;  // the I/O pool; 0: as many as the CPUs this process may use
  std::chrono::milliseconds ping_interval{30'000};
  std::chrono::milliseconds host_silence{90'000};
  std::chrono::milliseconds first_line_timeout{10'000};
  std::chrono::milliseconds proof_timeout{10'000};
  std::chrono::milliseconds pair_timeout{15'000};
  std::chrono::milliseconds renew_interval{10'000};
  std::chrono::milliseconds status_interval{60'000};
  std::size_t max_connections = 20'000;
  std::size_t max_per_address = 64;
  std::size_t max_sessions_per_host = 16;  // the host's own limit of relayed sessions
  std::size_t max_pending_per_host = 8;
  // Per direction of a relayed session: the kernel pipe's capacity on Linux, else the buffer.
  std::size_t pipe_buffer = 256 * 1024;
  // Linux: splice(2) through kernel pipes. False: the portable copy through a buffer.
  bool kernel_pipes = true;
  std::function<void(std::string_view)> log;  // empty: standard error with the time
};

struct RelayStatus {
  std::size_t connections = 0;  // open sockets of every kind
  std::size_t hosts = 0;        // registered control connections
  std::size_t pending = 0;      // announced sessions waiting for the host
  std::size_t sessions = 0;     // relayed sessions copying
  std::uint64_t copied = 0;     // bytes copied, both directions, since start
  std::string registry;         // "memory", "redis ok", "redis unavailable"
};

// {"connections":…,"copied":…,"hosts":…,"pending":…,"registry":…,"sessions":…}
std::string status_json(const RelayStatus& status);

class RelayServer {
 public:
  static std::expected<std::unique_ptr<RelayServer>, std::string> start(RelayConfig config,
                                                                        std::unique_ptr<Registry> registry);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  std::uint16_t port() const;
  const std::string& advertise() const;
  RelayStatus status() const;
  void stop();

  struct Core;

 private:
  explicit RelayServer(std::unique_ptr<Core> core);
  std::unique_ptr<Core> core_;
};

}  // namespace pellux::relay
