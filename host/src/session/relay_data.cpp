#include "session/relay_data.h"

#include <charconv>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.h"

namespace pellux::host::session {
namespace {

// Keeps the members in the order written (the relay reads "role" before "session").
using Json = nlohmann::ordered_json;

std::string request_line(std::string_view session) {
  Json request = Json::object();
  request["role"] = "host-data";
  request["session"] = std::string(session);
  // The identifier came from the relay as a JSON string; replace keeps even a broken one
  // from throwing.
  return request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// One line, read a byte at a time so that nothing after the "\n" (the client's handshake)
// leaves the socket.
std::expected<std::string, std::string> read_reply_line(proto::Socket& socket) {
  std::string line;
  for (;;) {
    std::uint8_t byte = 0;
    auto n = socket.recv_some(std::span<std::uint8_t>(&byte, 1));
    if (!n) return std::unexpected(n.error().text());
    if (*n == 0) return std::unexpected(proto::ProtoError::closed().text());
    if (byte == '\n') return line;
    if (line.size() == kMaxRelayLine) return std::unexpected(std::string("relay line too long"));
    line.push_back(static_cast<char>(byte));
  }
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Whether the reply lets the session through; the error names the refusal.
std::expected<void, std::string> check_reply(const std::string& line) {
  Json reply;
  try {
    reply = Json::parse(line);
  } catch (const Json::exception& e) {
    return std::unexpected(fmt::format("protocol: {}", log_safe(e.what())));
  }
  if (reply.is_object()) {
    const auto ok = reply.find("ok");
    if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return {};
  }
  // The value as the relay wrote it: its own member order, nothing re-encoded. It reaches
  // the log, so no control character of it may pass.
  return std::unexpected(fmt::format("relay refused: {}", log_safe(trim(line))));
}

}  // namespace

RelayedSlot::~RelayedSlot() {
  if (counter_ != nullptr) counter_->live_.fetch_sub(1);
}

std::optional<RelayedSlot> RelayedSessionCounter::try_acquire() {
  if (live_.fetch_add(1) >= kMaxRelayedSessions) {
    live_.fetch_sub(1);
    return std::nullopt;
  }
  return RelayedSlot(this);
}

RelayedSessionCounter& process_relayed_sessions() {
  // Never destroyed: relayed sessions may still end while the process exits.
  static RelayedSessionCounter* counter = new RelayedSessionCounter();
  return *counter;
}

std::expected<std::pair<std::string, std::uint16_t>, std::string> split_relay_address(std::string_view relay) {
  const auto invalid = [] { return std::unexpected(std::string("invalid relay address")); };
  std::string_view host;
  std::string_view port;
  if (relay.starts_with('[')) {
    const auto close = relay.find(']');
    if (close == std::string_view::npos || relay.substr(close + 1, 1) != ":") return invalid();
    host = relay.substr(1, close - 1);
    port = relay.substr(close + 2);
  } else {
    const auto colon = relay.rfind(':');
    if (colon == std::string_view::npos) return invalid();
    host = relay.substr(0, colon);
    port = relay.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return invalid();  // IPv6 needs brackets
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
      value > 65535) {
    return invalid();
  }
  return std::pair{std::string(host), static_cast<std::uint16_t>(value)};
}

std::expected<void, std::string> open_relayed_data(std::string_view relay, std::string_view session,
                                                   RelayedSessionCounter& counter, const RelayDataOptions& options,
                                                   const std::function<void(proto::Socket)>& setup) {
  const std::optional<RelayedSlot> slot = counter.try_acquire();
  if (!slot) return std::unexpected(std::string("too many relayed sessions"));

  auto address = split_relay_address(relay);
  if (!address) return std::unexpected(address.error());
  auto socket = proto::tcp_connect(address->first, address->second, options.connect_timeout);
  if (!socket) return std::unexpected(socket.error().text());
  (void)socket->set_nodelay(true);

  if (auto sent = socket->send_all(proto::to_bytes(request_line(session))); !sent) {
    return std::unexpected(sent.error().text());
  }
  // A relay that never answers would hold one of the 16 places for good.
  if (auto r = socket->set_recv_timeout(options.reply_timeout); !r) return std::unexpected(r.error().text());
  auto line = read_reply_line(*socket);
  if (!line) return std::unexpected(line.error());
  if (auto accepted = check_reply(*line); !accepted) return accepted;

  setup(std::move(*socket));
  return {};
}

void run_relayed_data(std::shared_ptr<HostState> state, std::string relay, std::string session,
                      const RelayDataOptions& options) {
  RelayedSessionCounter& counter = options.counter != nullptr ? *options.counter : process_relayed_sessions();
  auto done = open_relayed_data(relay, session, counter, options, [&](proto::Socket socket) {
    run_connection_setup(state, std::move(socket), kPathLabelRelay, options.setup);
  });
  if (!done) log(fmt::format("relay data connection failed: {}", done.error()));
}

}  // namespace pellux::host::session
