#include "net/local_addresses.h"

#include <algorithm>

#include "os/net_info.h"

namespace pellux::host::net {
namespace {

std::optional<IpAddress> probe_v4(const IpAddress& target, std::uint16_t port) {
  if (auto local = os::route_probe_v4(os::Ipv4Endpoint{target.v4_bytes(), port})) {
    return IpAddress::v4(*local);
  }
  return std::nullopt;
}

std::optional<IpAddress> probe_v6(const IpAddress& target, std::uint16_t port) {
  if (auto local = os::route_probe_v6(os::Ipv6Endpoint{target.v6_bytes(), port})) {
    return IpAddress::v6(*local);
  }
  return std::nullopt;
}

// 0.0.0.0 and 127/8 are no address a client could use.
bool usable_v4(const IpAddress& address) {
  if (!address.is_v4()) return false;
  const auto b = address.v4_bytes();
  return b != IpAddress::V4{0, 0, 0, 0} && b[0] != 127;
}

}  // namespace

std::optional<IpAddress> local_ipv4_from(const std::optional<IpAddress>& internet_probe) {
  if (internet_probe && usable_v4(*internet_probe)) return internet_probe;
  return std::nullopt;
}

std::optional<IpAddress> local_ipv4() {
  return local_ipv4_from(probe_v4(kInternetProbe, kInternetProbePort));
}

std::string local_address_text_from(const std::optional<IpAddress>& internet_probe) {
  return internet_probe ? internet_probe->to_string() : std::string(kNoLocalAddress);
}

std::string local_address_text() {
  return local_address_text_from(probe_v4(kInternetProbe, kInternetProbePort));
}

std::vector<std::string> reachable_addresses_from(
    const RouteProbes& probes, std::uint16_t port,
    const std::optional<std::string>& external_endpoint) {
  std::vector<std::string> out;
  for (const auto& source : {probes.overlay, probes.internet}) {
    if (!source || !usable_v4(*source)) continue;
    std::string entry = endpoint_text(*source, port);
    if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(std::move(entry));
  }
  if (out.size() == 2) std::sort(out.begin(), out.end());
  if (probes.internet_v6 && probes.internet_v6->is_v6() &&
      address_scope(*probes.internet_v6) == AddressScope::Global) {
    out.push_back(endpoint_text(*probes.internet_v6, port));
  }
  if (external_endpoint) out.push_back(*external_endpoint);
  return out;
}

std::vector<std::string> reachable_addresses(std::uint16_t port,
                                             const ExternalEndpointProvider& external_endpoint) {
  RouteProbes probes;
  probes.overlay = probe_v4(kOverlayProbe, kOverlayProbePort);
  probes.internet = probe_v4(kInternetProbe, kInternetProbePort);
  probes.internet_v6 = probe_v6(kInternetProbeV6, kInternetProbeV6Port);
  std::optional<std::string> mapped;
  if (external_endpoint) mapped = external_endpoint();
  return reachable_addresses_from(probes, port, mapped);
}

std::expected<IpAddress, std::string> default_gateway_from(
    const std::optional<IpAddress>& next_hop) {
  if (!next_hop || !next_hop->is_v4() || next_hop->v4_bytes() == IpAddress::V4{0, 0, 0, 0}) {
    return std::unexpected(std::string(kNoDefaultGateway));
  }
  return *next_hop;
}

std::expected<IpAddress, std::string> default_gateway() {
  std::optional<IpAddress> next_hop;
  if (auto hop = os::default_gateway_v4()) next_hop = IpAddress::v4(*hop);
  return default_gateway_from(next_hop);
}

}  // namespace pellux::host::net
