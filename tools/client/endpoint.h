// HOST[:PORT] as people type it on the command line.
//
//   name                 host name, default port
//   name:47801           host name and port
//   192.168.1.20:47801   IPv4 address and port
//   [fe80::1]:47801      IPv6 address in brackets, with or without ":port"
//   fe80::1              a bare IPv6 address (two or more colons) takes the default port
//
// Pure text handling; no name resolution happens here.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace pellux::client {

// The host's listening port unless it was configured otherwise.
inline constexpr std::uint16_t kDefaultPort = 47800;

struct Endpoint {
  Endpoint() = default;
  Endpoint(std::string host_name, std::uint16_t port_number) : host(std::move(host_name)), port(port_number) {}

  std::string host;  // name or address literal, without brackets
  std::uint16_t port = kDefaultPort;
  // Set: host:port is a relay, and this the host ID to reach through it (relay_road.h).
  std::string relay_host_id;
  bool operator==(const Endpoint&) const = default;
};

// Errors name the text and the fault, e.g. "bad address `h:0`: port must be 1 to 65535".
std::expected<Endpoint, std::string> parse_endpoint(std::string_view text);

// "host:port", or "[v6]:port" when the host holds a colon: the form parse_endpoint reads.
std::string to_string(const Endpoint& endpoint);

}  // namespace pellux::client
