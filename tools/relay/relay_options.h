// pellux-relay's command line. Pure text handling.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "registry.h"
#include "relay_server.h"

namespace pellux::relay {

struct RelayOptions {
  bool help = false;
  RelayConfig config;
  std::optional<RedisAddress> redis;  // none: the in-memory registry
  std::chrono::seconds registry_ttl{30};
};

// Errors are one line: "unknown option `--x`", "--threads must be a whole number from 1 to 256".
std::expected<RelayOptions, std::string> parse_relay_options(std::span<const std::string_view> args);

std::string relay_usage();

}  // namespace pellux::relay
