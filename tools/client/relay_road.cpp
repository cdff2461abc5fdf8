#include "relay_road.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "connection.h"

namespace pellux::client {

std::expected<Endpoint, std::string> parse_relay_endpoint(std::string_view text) {
  auto endpoint = parse_endpoint(text);
  if (!endpoint) return endpoint;
  const bool bracketed = text.starts_with('[');
  const bool has_port = bracketed ? text.find("]:") != std::string_view::npos
                                  : std::count(text.begin(), text.end(), ':') == 1;
  if (!has_port) endpoint->port = kRelayPort;
  return endpoint;
}

std::expected<std::string, std::string> parse_host_id(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != ' ' && c != '-') {
      digits.clear();
      break;
    }
  }
  if (digits.size() != 12) return std::unexpected(std::string("--host-id must be twelve digits (e.g. 1234 5678 9012)"));
  return digits.substr(0, 4) + " " + digits.substr(4, 4) + " " + digits.substr(8, 4);
}

namespace {

// The relay's answer, a byte at a time up to "\n".
std::expected<std::string, std::string> read_answer(proto::Socket& socket, const std::string& relay,
                                                    std::chrono::milliseconds timeout) {
  std::string line;
  for (;;) {
    std::uint8_t byte = 0;
    auto n = socket.recv_some(std::span<std::uint8_t>(&byte, 1));
    if (!n) {
      if (n.error().detail() == "timed out") {
        return std::unexpected(fmt::format("relay {}: no answer within {}", relay, seconds_text(timeout)));
      }
      return std::unexpected(fmt::format("relay {}: {}", relay, n.error().text()));
    }
    if (*n == 0) return std::unexpected(fmt::format("relay {} closed the connection", relay));
    if (byte == '\n') return line;
    if (line.size() == kMaxRelayAnswer) return std::unexpected(fmt::format("relay {}: answer line too long", relay));
    line.push_back(static_cast<char>(byte));
  }
}

}  // namespace

std::expected<proto::Socket, std::string> open_road(const Endpoint& endpoint, std::chrono::milliseconds connect_timeout,
                                                    std::chrono::milliseconds answer_timeout) {
  Endpoint relay = endpoint;
  for (int hop = 0;; ++hop) {
    const std::string relay_text = to_string(relay);
    auto socket = proto::tcp_connect(relay.host, relay.port, connect_timeout);
    if (!socket) return std::unexpected(fmt::format("cannot connect to {}: {}", relay_text, socket.error().text()));
    if (endpoint.relay_host_id.empty()) return std::move(*socket);

    nlohmann::json request = nlohmann::json::object();
    request["host"] = endpoint.relay_host_id;
    request["role"] = "client";
    request["v"] = 1;
    if (auto sent = socket->send_all(proto::to_bytes(request.dump() + "\n")); !sent) {
      return std::unexpected(fmt::format("relay {}: {}", relay_text, sent.error().text()));
    }
    // The answer comes once the host's data connection is there.
    (void)socket->set_recv_timeout(answer_timeout);
    auto line = read_answer(*socket, relay_text, answer_timeout);
    if (!line) return std::unexpected(line.error());
    (void)socket->set_recv_timeout(std::chrono::milliseconds(0));

    const auto answer = nlohmann::json::parse(*line, nullptr, false);
    if (!answer.is_object()) return std::unexpected(fmt::format("relay {}: unreadable answer", relay_text));
    if (answer.value("ok", false) == true) return std::move(*socket);
    const std::string error = answer.contains("error") && answer["error"].is_string()
                                  ? answer["error"].get<std::string>()
                                  : std::string("(no reason given)");
    if (error == "redirect" && answer.contains("relay") && answer["relay"].is_string()) {
      if (hop + 1 > kMaxRedirects) {
        return std::unexpected(fmt::format("relay {} sent more than {} redirects", relay_text, kMaxRedirects));
      }
      auto next = parse_relay_endpoint(answer["relay"].get<std::string>());
      if (!next) return std::unexpected(fmt::format("relay {} redirected to a bad address: {}", relay_text, next.error()));
      relay.host = next->host;
      relay.port = next->port;
      continue;
    }
    return std::unexpected(fmt::format("relay {} refused: {}", relay_text, error));
  }
}

}  // namespace pellux::client
