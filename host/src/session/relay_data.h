// The relayed data connection: when the relay announces a client on the control connection
// (relay client), the host opens a second TCP connection to the relay that then carries
// that client's session exactly like a direct connection.
//
//   1. one more live relayed session; with 16 already live: "too many relayed sessions",
//      and no connection is made;
//   2. resolve the relay address and connect to the first address that accepts;
//      TCP_NODELAY;
//   3. send {"role":"host-data","session":<the relay's session identifier>} and "\n";
//   4. read one reply line byte by byte up to "\n" (so nothing of the handshake behind it
//      is consumed): over 4096 bytes gives "relay line too long", a closed connection
//      "closed", a read error its "io: {}" text; the relay has 30 s to answer;
//   5. the line as a JSON object: with `ok` true the connection setup runs on this socket
//      with the label "relay" (this thread is the connection thread); anything else gives
//      "relay refused: {}" with the received JSON value, a line that is not JSON
//      "protocol: {}" with the parser's text;
//   6. the socket is closed and the count given back, whatever happened.
// Every error is logged as "relay data connection failed: {}".
//
// Threads: run_relayed_data runs on its own thread, started (and never waited for) by the
// relay client; it returns when the session has ended. The counter is one process-wide
// atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frame/socket.h"
#include "session/connection_setup.h"
#include "session/host_state.h"

namespace pellux::host::session {

inline constexpr int kMaxRelayedSessions = 16;
inline constexpr std::size_t kMaxRelayLine = 4096;
inline constexpr std::chrono::milliseconds kRelayConnectTimeout{std::chrono::seconds(10)};
inline constexpr std::chrono::milliseconds kRelayReplyTimeout{std::chrono::seconds(30)};

class RelayedSessionCounter;

// One live relayed session; gives its count back when destroyed. Move-only.
class RelayedSlot {
 public:
  RelayedSlot(RelayedSlot&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
  RelayedSlot& operator=(RelayedSlot&&) = delete;
  RelayedSlot(const RelayedSlot&) = delete;
  RelayedSlot& operator=(const RelayedSlot&) = delete;
  ~RelayedSlot();

 private:
  friend class RelayedSessionCounter;
  explicit RelayedSlot(RelayedSessionCounter* counter) : counter_(counter) {}
  RelayedSessionCounter* counter_;
};

// The count of live relayed data connections. Thread-safe (a plain atomic); a counter
// outlives its slots (the process-wide one lives as long as the process).
class RelayedSessionCounter {
 public:
  // Nothing when 16 are live.
  std::optional<RelayedSlot> try_acquire();
  int live() const { return live_.load(); }

 private:
  friend class RelayedSlot;
  std::atomic<int> live_{0};
};

// The host's counter.
RelayedSessionCounter& process_relayed_sessions();

struct RelayDataOptions {
  std::chrono::milliseconds connect_timeout = kRelayConnectTimeout;
  std::chrono::milliseconds reply_timeout = kRelayReplyTimeout;
  RelayedSessionCounter* counter = nullptr;  // null: process_relayed_sessions()
  SetupOptions setup;
};

// Splits "host:port" or "[v6]:port" (the relay client's texts always carry a port).
// Error: "invalid relay address".
std::expected<std::pair<std::string, std::uint16_t>, std::string> split_relay_address(std::string_view relay);

// Steps 1 to 6 with `setup` as step 5's connection setup; the error text of the failed step.
std::expected<void, std::string> open_relayed_data(std::string_view relay, std::string_view session,
                                                   RelayedSessionCounter& counter, const RelayDataOptions& options,
                                                   const std::function<void(proto::Socket)>& setup);

// The thread body the relay client starts: open_relayed_data with the connection setup
// under the label "relay", its error logged.
void run_relayed_data(std::shared_ptr<HostState> state, std::string relay, std::string session,
                      const RelayDataOptions& options = {});

}  // namespace pellux::host::session
