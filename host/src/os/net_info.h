// The system's adapter and routing tables, for the address functions of net/.
//
// Addresses are plain byte arrays in network order; net/ gives them their value type.
// Nothing is cached: every call asks the system afresh.
//
// Thread-safety: every function may be called from any thread at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace pellux::host::os {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;
using MacBytes = std::array<std::uint8_t, 6>;

struct Ipv4Endpoint {
  Ipv4Bytes address{};
  std::uint16_t port = 0;
  bool operator==(const Ipv4Endpoint&) const = default;
};

struct Ipv6Endpoint {
  Ipv6Bytes address{};
  std::uint16_t port = 0;
  bool operator==(const Ipv6Endpoint&) const = default;
};

// One IPv4 unicast address of an adapter with its on-link prefix length (0..32).
struct Ipv4Assignment {
  Ipv4Bytes address{};
  std::uint8_t prefix_length = 0;
  bool operator==(const Ipv4Assignment&) const = default;
};

// One usable network adapter: operational, Ethernet or Wi-Fi, with a real 6-byte MAC.
struct AdapterInfo {
  MacBytes mac{};
  std::vector<Ipv4Assignment> ipv4;  // in the order the system reports them
  bool operator==(const AdapterInfo&) const = default;
};

// The usable adapters in the system's order; empty when the system cannot be asked.
// Windows: GetAdaptersAddresses. Linux: getifaddrs with the kernel's link type and
// operational state (docs/linux-mapping.md).
std::vector<AdapterInfo> adapters();

// Route probe: a UDP socket bound to 0.0.0.0:0 (or [::]:0) is connected to `target` (a
// datagram connect sends nothing; the system only picks a route and a source address)
// and its local address is read back. Nothing on any failure; the socket is always closed.
std::optional<Ipv4Bytes> route_probe_v4(const Ipv4Endpoint& target);
std::optional<Ipv6Bytes> route_probe_v6(const Ipv6Endpoint& target);

// The next hop of the route to the internet. Windows: GetBestRoute to 8.8.8.8 from
// 0.0.0.0. Linux: the default route of /proc/net/route with the lowest metric. Nothing
// when there is none; a returned 0.0.0.0 is left for the caller to judge.
std::optional<Ipv4Bytes> default_gateway_v4();

}  // namespace pellux::host::os
