#include "relay_options.h"

#include <charconv>

#include <fmt/format.h>

namespace pellux::relay {
namespace {

std::optional<unsigned long> whole(std::string_view text, unsigned long low, unsigned long high) {
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// "ADDR:PORT" or "[V6]:PORT".
bool split_address(std::string_view text, std::string& host, std::uint16_t& port) {
  std::string_view h;
  std::string_view p;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return false;
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  }
  const auto value = whole(p, 0, 65535);
  if (h.empty() || !value) return false;
  host = std::string(h);
  port = static_cast<std::uint16_t>(*value);
  return true;
}

}  // namespace

std::expected<RelayOptions, std::string> parse_relay_options(std::span<const std::string_view> args) {
  RelayOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view option = args[i];
    if (option == "--help" || option == "-h") {
      o.help = true;
      return o;
    }
    std::string_view value;
    if (auto eq = option.find('='); eq != std::string_view::npos) {
      value = option.substr(eq + 1);
      option = option.substr(0, eq);
    } else {
      if (i + 1 >= args.size()) return std::unexpected(fmt::format("option `{}` needs a value", option));
      value = args[++i];
    }
    const auto number = [&](unsigned long low, unsigned long high) -> std::expected<unsigned long, std::string> {
      auto n = whole(value, low, high);
      if (!n) return std::unexpected(fmt::format("{} must be a whole number from {} to {}", option, low, high));
      return *n;
    };
    RelayConfig& c = o.config;
    if (option == "--listen") {
      if (!split_address(value, c.listen_address, c.listen_port)) {
        return std::unexpected(fmt::format("--listen must be ADDRESS:PORT, not `{}`", value));
      }
    } else if (option == "--advertise") {
      std::string host;
      std::uint16_t port = 0;
      if (!split_address(value, host, port) || port == 0) {
        return std::unexpected(fmt::format("--advertise must be HOST:PORT, not `{}`", value));
      }
      c.advertise = std::string(value);
    } else if (option == "--redis") {
      auto address = parse_redis_url(value);
      if (!address) return std::unexpected(address.error());
      o.redis = std::move(*address);
    } else if (option == "--threads") {
      auto n = number(1, 256);
      if (!n) return std::unexpected(n.error());
      c.threads = *n;
    } else if (option == "--ping") {
      auto n = number(1, 120);
      if (!n) return std::unexpected(n.error());
      c.ping_interval = std::chrono::seconds(*n);
      c.host_silence = 3 * c.ping_interval;
    } else if (option == "--max-connections") {
      auto n = number(1, 10'000'000);
      if (!n) return std::unexpected(n.error());
      c.max_connections = *n;
    } else if (option == "--max-per-address") {
      auto n = number(1, 10'000'000);
      if (!n) return std::unexpected(n.error());
      c.max_per_address = *n;
    } else if (option == "--max-sessions-per-host") {
      auto n = number(1, 1024);
      if (!n) return std::unexpected(n.error());
      c.max_sessions_per_host = *n;
    } else if (option == "--status") {
      auto n = number(1, 86'400);
      if (!n) return std::unexpected(n.error());
      c.status_interval = std::chrono::seconds(*n);
    } else if (option == "--registry-ttl") {
      auto n = number(3, 86'400);
      if (!n) return std::unexpected(n.error());
      o.registry_ttl = std::chrono::seconds(*n);
      c.renew_interval = std::chrono::seconds(*n) / 3;
    } else {
      return std::unexpected(fmt::format("unknown option `{}`", option));
    }
  }
  return o;
}

std::string relay_usage() {
  return "usage: pellux-relay [--listen ADDR:PORT] [--advertise HOST:PORT] [--redis redis://HOST[:PORT]|unix:PATH]\n"
         "                    [--threads N] [--ping SECONDS] [--registry-ttl SECONDS] [--status SECONDS]\n"
         "                    [--max-connections N] [--max-per-address N] [--max-sessions-per-host N]\n"
         "Defaults: --listen 0.0.0.0:47900, the in-memory registry, one I/O thread per CPU, a ping every 30 s,\n"
         "a registry TTL of 30 s, a status line every 60 s, 20000 connections, 64 per address,\n"
         "16 sessions per host. See docs/relay.md.\n";
}

}  // namespace pellux::relay
