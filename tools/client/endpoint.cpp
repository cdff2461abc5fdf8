#include "endpoint.h"

#include <charconv>

#include <fmt/format.h>

namespace pellux::client {
namespace {

std::unexpected<std::string> bad(std::string_view text, std::string_view why) {
  return std::unexpected(fmt::format("bad address `{}`: {}", text, why));
}

// Digits only, 1 to 65535: from_chars alone would also take a sign or stop at junk.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text,
                                                     std::string_view port) {
  if (port.empty()) return bad(text, "missing port after `:`");
  for (char c : port) {
    if (c < '0' || c > '9') return bad(text, "port must be 1 to 65535");
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
    return bad(text, "port must be 1 to 65535");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<Endpoint, std::string> parse_endpoint(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("bad address: empty host"));

  if (text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return bad(text, "missing `]`");
    std::string_view host = text.substr(1, close - 1);
    if (host.empty()) return bad(text, "empty host");
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return Endpoint{std::string(host), kDefaultPort};
    if (rest.front() != ':') return bad(text, "expected `:port` after `]`");
    auto port = parse_port(text, rest.substr(1));
    if (!port) return std::unexpected(port.error());
    return Endpoint{std::string(host), *port};
  }

  auto colon = text.find(':');
  if (colon == std::string_view::npos) return Endpoint{std::string(text), kDefaultPort};
  // A second colon means an IPv6 literal without brackets, which cannot carry a port.
  if (text.find(':', colon + 1) != std::string_view::npos) {
    return Endpoint{std::string(text), kDefaultPort};
  }
  std::string_view host = text.substr(0, colon);
  if (host.empty()) return bad(text, "empty host");
  auto port = parse_port(text, text.substr(colon + 1));
  if (!port) return std::unexpected(port.error());
  return Endpoint{std::string(host), *port};
}

std::string to_string(const Endpoint& endpoint) {
  if (endpoint.host.find(':') != std::string::npos) {
    return fmt::format("[{}]:{}", endpoint.host, endpoint.port);
  }
  return fmt::format("{}:{}", endpoint.host, endpoint.port);
}

}  // namespace pellux::client
