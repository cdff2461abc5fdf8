// NAT-PMP (RFC 6886): the requests the host sends to its default gateway on UDP port 5351,
// what it checks in the replies, and the exchange with its three tries.
//
// Thread-safety: the packet rules are pure; each exchange has its own socket.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "net/ip_address.h"
#include "net/mapping.h"

namespace pellux::host::net {

inline constexpr std::uint16_t kNatPmpPort = 5351;
inline constexpr std::uint32_t kNatPmpLifetime = 3600;
// One wait per try (RFC 6886 section 3.1 starts at 250 ms and doubles).
inline constexpr std::array<std::chrono::milliseconds, 3> kNatPmpTries{
    std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
inline constexpr std::size_t kNatPmpReplyLimit = 64;

std::array<std::uint8_t, 2> nat_pmp_address_request();
std::array<std::uint8_t, 12> nat_pmp_map_request(std::uint16_t port);
std::array<std::uint8_t, 12> nat_pmp_delete_request(std::uint16_t port);

// The external address from a reply to the address request (opcode 128, 12 bytes at
// least). Errors: "unexpected NAT-PMP reply", "NAT-PMP is turned off on the router" (2),
// "router has no internet connection" (3), "NAT-PMP refused ({})".
std::expected<IpAddress, std::string> parse_address_reply(std::span<const std::uint8_t> reply);

struct NatPmpMapping {
  std::uint16_t internal_port = 0;
  std::uint16_t external_port = 0;
  std::uint32_t lifetime = 0;
  bool operator==(const NatPmpMapping&) const = default;
};
// A reply to the map request (opcode 130, 16 bytes at least); the same error texts.
std::expected<NatPmpMapping, std::string> parse_map_reply(std::span<const std::uint8_t> reply);

// Where the exchange sends (the gateway and port 5351; tests put their fake router's
// port in) and how long each try waits.
struct NatPmpTarget {
  IpAddress gateway;
  std::uint16_t port = kNatPmpPort;
  std::array<std::chrono::milliseconds, 3> tries = kNatPmpTries;
};

// Sends the request and waits for a reply from the gateway's address and port, up to three
// tries; a datagram from anywhere else is ignored (it is not the router's). Gives the reply
// (at most 64 bytes), "no NAT-PMP router" after three silent tries, or the system's text
// when the socket cannot be made or a send fails.
std::expected<std::vector<std::uint8_t>, std::string> nat_pmp_exchange(
    const NatPmpTarget& target, std::span<const std::uint8_t> request);

struct NatPmpOptions {
  // The default gateway (local_addresses.h: default_gateway); tests hand in their own.
  std::function<std::expected<IpAddress, std::string>()> gateway;
  std::uint16_t port = kNatPmpPort;
  std::array<std::chrono::milliseconds, 3> tries = kNatPmpTries;
};

// Asks the gateway for its external address, checks that it is public, then maps TCP
// `port` for 3600 s. Gives "{external}:{mapped port}" (the port the router chose) with the
// NatPmp method, or: "no default gateway", "gateway is not on the local network", the
// exchange's and replies' texts, "router is behind another NAT ({})", "router did not map
// the port". A gateway off the local network is never sent anything.
std::expected<Mapping, std::string> nat_pmp_attempt(std::uint16_t port,
                                                    const NatPmpOptions& options);

// Sends the deletion of TCP `port`'s mapping to the gateway it was made on; the reply is
// read and ignored.
void nat_pmp_remove(std::uint16_t port, const IpAddress& gateway, const NatPmpOptions& options);

}  // namespace pellux::host::net
