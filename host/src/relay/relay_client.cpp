#include "relay/relay_client.h"

#include <array>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "frame/socket.h"
#include "log/log.h"
#include "session/admission.h"
#include "session/relay_data.h"

namespace pellux::host::relay {
namespace {

using namespace std::chrono_literals;

// Probes every relay at once and waits for all of them.
std::vector<ProbeResult> probe_all(const std::vector<std::string>& relays, const RelayClientOptions& options) {
  std::vector<ProbeResult> results(relays.size());
  std::vector<std::thread> threads;
  threads.reserve(relays.size());
  for (std::size_t i = 0; i < relays.size(); ++i) {
    results[i].relay = relays[i];
    try {
      threads.emplace_back([&result = results[i], &options] {
        proto::set_current_thread_name("vc-relay-probe");
        result.connect_time = options.probe(result.relay);
      });
    } catch (const std::system_error&) {
      // No thread, no probe: the relay sits this round out, the others go on.
      results[i].started = false;
    }
  }
  for (std::thread& t : threads) t.join();
  return results;
}

// What the relay's lines ask, done; an error text ends the connection.
std::expected<void, std::string> handle_line(const std::shared_ptr<session::HostState>& state,
                                             proto::Socket& socket, const std::string& relay,
                                             const std::string& line, const RelayClientOptions& options,
                                             IncomingLimiter& limiter,
                                             std::optional<session::SteadyClock::time_point>& last_refusal_log) {
  auto message = parse_control_line(line);
  if (!message) return std::unexpected(message.error());
  const auto send = [&socket](std::string_view text) -> std::expected<void, std::string> {
    if (auto sent = socket.send_all(proto::to_bytes(text)); !sent) return std::unexpected(sent.error().text());
    return {};
  };
  if (auto* challenge = std::get_if<Challenge>(&*message)) {
    return send(proof_line(state->identity_key.signing_key(), challenge->nonce));
  }
  if (auto* registered = std::get_if<Registered>(&*message)) {
    options.log(fmt::format("relay registered at {} (verified={})", relay, registered->verified));
    return {};
  }
  if (std::holds_alternative<Ping>(*message)) return send(kPongLine);
  if (auto* incoming = std::get_if<Incoming>(&*message)) {
    const auto now = options.now();
    if (!limiter.admit(now)) {
      if (!last_refusal_log || now - *last_refusal_log >= 1s) {
        last_refusal_log = now;
        options.log(fmt::format("relay {}: announcements ignored: more than {} in one second", relay,
                                options.max_incoming_per_second));
      }
      return {};
    }
    options.start_data(relay, std::move(incoming->session));
    return {};
  }
  if (auto* refused = std::get_if<Refused>(&*message)) {
    return std::unexpected(fmt::format("relay refused registration: {}", refused->error));
  }
  return {};  // Ignored
}

}  // namespace

std::optional<std::chrono::nanoseconds> probe_relay(const std::string& relay, std::chrono::milliseconds timeout) {
  auto address = session::split_relay_address(relay);
  if (!address) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  auto socket = proto::tcp_connect(address->first, address->second, timeout);
  if (!socket) return std::nullopt;
  return std::chrono::steady_clock::now() - start;
}

std::string run_control_connection(const std::shared_ptr<session::HostState>& state, const std::string& relay,
                                   const RelayClientOptions& options) {
  auto address = session::split_relay_address(relay);
  if (!address) return address.error();
  auto socket = proto::tcp_connect(address->first, address->second, options.connect_timeout);
  if (!socket) return socket.error().text();
  (void)socket->set_nodelay(true);
  if (auto r = socket->set_recv_timeout(options.receive_timeout); !r) return r.error().text();

  const std::string registration = registration_line(state->host_id, state->identity_key.public_key());
  if (auto sent = socket->send_all(proto::to_bytes(registration)); !sent) return sent.error().text();

  LineReader reader;
  IncomingLimiter limiter(options.max_incoming_per_second);
  std::optional<session::SteadyClock::time_point> last_refusal_log;
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    auto n = socket->recv_some(buffer);
    if (!n) return n.error().text();
    if (*n == 0) return proto::ProtoError::closed().text();
    if (auto fed = reader.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n)); !fed) {
      return fed.error();
    }
    while (auto line = reader.next()) {
      if (auto handled = handle_line(state, *socket, relay, *line, options, limiter, last_refusal_log); !handled) {
        return handled.error();
      }
    }
  }
}

void relay_round(const std::shared_ptr<session::HostState>& state, const RelayClientOptions& options,
                 Backoff& backoff) {
  const store::Settings settings = state->settings->snapshot();
  const RelayList list = parse_relay_list(settings.relay_address, settings.default_relay);
  if (list.off || list.relays.empty()) {
    options.sleep(options.off_poll);
    return;
  }
  for (const std::string& relay : order_relays(probe_all(list.relays, options))) {
    const auto start = options.now();
    const std::string ended = run_control_connection(state, relay, options);
    if (options.now() - start > kBackoffResetAfter) backoff.reset();
    options.log(fmt::format("relay {}: {}", relay, ended));
  }
  options.sleep(backoff.next());
}

RelayClientOptions with_system_defaults(std::shared_ptr<session::HostState> state, RelayClientOptions options) {
  if (!options.sleep) options.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!options.now) options.now = [] { return session::SteadyClock::now(); };
  if (!options.log) options.log = [](std::string_view line) { log(line); };
  if (!options.probe) {
    options.probe = [timeout = options.probe_timeout](const std::string& relay) { return probe_relay(relay, timeout); };
  }
  if (!options.start_data) {
    options.start_data = [state = std::move(state)](std::string relay, std::string session_id) {
      auto started = session::start_detached_thread(
          "vc-relay-data", [state, relay, session_id = std::move(session_id)]() mutable {
            session::run_relayed_data(state, std::move(relay), std::move(session_id));
          });
      if (!started) log(fmt::format("relay data connection failed: {}", started.error()));
    };
  }
  return options;
}

void relay_loop(std::shared_ptr<session::HostState> state, RelayClientOptions options) {
  options = with_system_defaults(state, std::move(options));
  Backoff backoff;
  for (;;) relay_round(state, options, backoff);
}

}  // namespace pellux::host::relay
