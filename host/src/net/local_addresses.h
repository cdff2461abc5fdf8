// Under which addresses this host can be reached, and where its router is.
//
// Every function asks the system afresh (nothing is cached, so a change of network shows
// at the next call); none waits on the network. Each one is split into the system query
// and a pure rule over its results; the rules (…_from) are what the tests feed with
// recorded probe results.
//
// Thread-safety: safe from any thread at once; the only shared datum is the port mapper's
// external endpoint, read through the provider it hands in.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/ip_address.h"

namespace pellux::host::net {

// The probe targets: one inside the shared address space, so that an overlay interface,
// when there is one, supplies the source address; one on the internet; and its IPv6 twin.
inline constexpr IpAddress kOverlayProbe = IpAddress::v4(100, 100, 100, 100);
inline constexpr std::uint16_t kOverlayProbePort = 53;
inline constexpr IpAddress kInternetProbe = IpAddress::v4(8, 8, 8, 8);
inline constexpr std::uint16_t kInternetProbePort = 80;
inline constexpr IpAddress kInternetProbeV6 =
    IpAddress::v6({0x20, 0x01, 0x48, 0x60, 0x48, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x88});
inline constexpr std::uint16_t kInternetProbeV6Port = 53;

inline constexpr const char* kNoLocalAddress = "\u2014";  // "—"
inline constexpr const char* kNoDefaultGateway = "no default gateway";

// The source addresses the system picked for each probe (nothing: the probe failed).
struct RouteProbes {
  std::optional<IpAddress> overlay;      // towards 100.100.100.100:53
  std::optional<IpAddress> internet;     // towards 8.8.8.8:80
  std::optional<IpAddress> internet_v6;  // towards [2001:4860:4860::8888]:53
};

// The port mapper's current external endpoint text ("{}:{}" of the router's external
// address and port), or nothing while it holds none. An empty function stands for "no
// port mapper".
using ExternalEndpointProvider = std::function<std::optional<std::string>()>;

// The IPv4 address of the route to 8.8.8.8:80, unless it is 0.0.0.0, in 127/8 or not
// IPv4. The port mapper names it to the router as its internal client.
std::optional<IpAddress> local_ipv4();
std::optional<IpAddress> local_ipv4_from(const std::optional<IpAddress>& internet_probe);

// The text of that address as the system reports it (no filtering), or "—".
std::string local_address_text();
std::string local_address_text_from(const std::optional<IpAddress>& internet_probe);

// The endpoint texts under which clients can reach listening port `port`, in this order:
// up to two IPv4 LAN or overlay entries (the overlay probe's and the internet probe's
// source, each unless 0.0.0.0 or in 127/8, the same text once, two sorted as text), a
// global IPv6 entry in brackets, and the port mapper's external endpoint.
std::vector<std::string> reachable_addresses(std::uint16_t port,
                                             const ExternalEndpointProvider& external_endpoint);
std::vector<std::string> reachable_addresses_from(
    const RouteProbes& probes, std::uint16_t port,
    const std::optional<std::string>& external_endpoint);

// The next hop towards the internet; "no default gateway" when the system names none or
// names 0.0.0.0. NAT-PMP sends its requests there.
std::expected<IpAddress, std::string> default_gateway();
std::expected<IpAddress, std::string> default_gateway_from(
    const std::optional<IpAddress>& next_hop);

}  // namespace pellux::host::net
