#include "net/upnp.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "common/bytes.h"
#include "frame/socket.h"
#include "net/local_addresses.h"
#include "net/ssdp.h"
#include "net/upnp_messages.h"
#include "os/udp_socket.h"

namespace pellux::host::net {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// The router found by discovery: its description's host part, its WAN service and the
// path to send control requests to.
struct Router {
  std::string host_part;
  std::string service_type;
  std::string control_path;
};

std::expected<Router, std::string> find_router(const UpnpOptions& options) {
  auto location = discover_router(options.ssdp);
  if (!location) return std::unexpected(location.error());
  const auto url = parse_http_url(*location);
  if (!url) return std::unexpected(std::string("bad LOCATION"));
  auto description = http_request(url->host_part, "GET", url->path, {}, {}, options.http);
  if (!description) return std::unexpected(description.error());
  const auto service = find_wan_service(http_body(*description));
  if (!service) return std::unexpected(std::string("router has no WAN connection service"));
  return Router{url->host_part, service->service_type, control_path(service->control_url)};
}

std::expected<std::string, std::string> call(const Router& router, std::string_view action,
                                             std::string_view arguments,
                                             const HttpLimits& limits) {
  return soap_call(router.host_part, router.control_path, router.service_type, action, arguments,
                   limits);
}

std::optional<IpAddress> lan_address_of(const UpnpOptions& options) {
  return options.lan_address ? options.lan_address() : local_ipv4();
}

}  // namespace

std::expected<std::string, std::string> http_request(std::string_view host_part,
                                                     std::string_view method,
                                                     std::string_view path,
                                                     std::span<const std::string> headers,
                                                     std::string_view body,
                                                     const HttpLimits& limits) {
  const auto address = parse_socket_address(host_part);
  if (!address) return std::unexpected(fmt::format("bad router address {}", host_part));
  if (address_scope(address->first) != AddressScope::Local) {
    return std::unexpected(std::string("router address is not on the local network"));
  }
  const auto deadline = Clock::now() + limits.total;
  auto socket = proto::tcp_connect(address->first.to_string(), address->second,
                                   std::min(limits.connect, until(deadline)));
  if (!socket) return std::unexpected(socket.error().detail());
  const std::string request = http_request_text(method, path, host_part, headers, body);
  if (auto sent = socket->send_all(proto::as_bytes(request)); !sent) {
    return std::unexpected(sent.error().detail());
  }
  // Read until the peer closes (the request asked it to), a read fails or idles, the total
  // time is up or the limit is reached; what arrived by then is the response.
  std::string response;
  std::array<std::uint8_t, 4096> buffer{};
  while (response.size() < limits.max_bytes) {
    const auto left = std::min(limits.idle, until(deadline));
    if (left.count() <= 0) break;
    if (!socket->set_recv_timeout(left)) break;
    const std::size_t room = std::min(buffer.size(), limits.max_bytes - response.size());
    auto got = socket->recv_some(std::span(buffer.data(), room));
    if (!got || *got == 0) break;
    response.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  if (!is_ok_response(response)) return std::unexpected(fmt::format("{} failed", path));
  return response;
}

std::expected<std::string, std::string> soap_call(std::string_view host_part,
                                                  std::string_view control,
                                                  std::string_view service_type,
                                                  std::string_view action,
                                                  std::string_view arguments,
                                                  const HttpLimits& limits) {
  const auto headers = soap_headers(service_type, action);
  return http_request(host_part, "POST", control, headers,
                      soap_envelope(service_type, action, arguments), limits);
}

std::expected<std::string, std::string> discover_router(const SsdpLimits& limits) {
  auto socket = os::UdpSocket::bind_v4(os::Ipv4Endpoint{});
  if (!socket) return std::unexpected(socket.error());
  if (auto sent = socket->send_to(os::Ipv4Endpoint{limits.group.v4_bytes(), limits.port},
                                  proto::as_bytes(kSsdpSearch));
      !sent) {
    return std::unexpected(sent.error());
  }
  const auto deadline = Clock::now() + limits.total;
  for (std::size_t read = 0; read < limits.max_datagrams; ++read) {
    const auto left = std::min(limits.idle, until(deadline));
    if (left.count() <= 0) break;
    auto datagram = socket->receive(left);
    if (!datagram) {
      if (datagram.error() == "timed out") break;
      return std::unexpected(datagram.error());
    }
    // The answer is read as text up to 2048 bytes; SSDP answers are a few hundred.
    const std::size_t length = std::min<std::size_t>(datagram->data.size(), 2048);
    const std::string_view text(reinterpret_cast<const char*>(datagram->data.data()), length);
    if (auto location = ssdp_location(IpAddress::v4(datagram->from.address), text)) {
      return *location;
    }
  }
  return std::unexpected(std::string("no UPnP router found"));
}

std::expected<Mapping, std::string> upnp_attempt(std::uint16_t port, const UpnpOptions& options) {
  const auto lan = lan_address_of(options);
  if (!lan) return std::unexpected(std::string("no LAN address"));
  auto router = find_router(options);
  if (!router) return std::unexpected(router.error());

  auto answer = call(*router, "GetExternalIPAddress", "", options.http);
  if (!answer) return std::unexpected(answer.error());
  const auto text = xml_value(http_body(*answer), "NewExternalIPAddress");
  const auto external = text ? parse_external_ipv4(*text) : std::nullopt;
  if (!external) return std::unexpected(std::string("no external IP"));
  if (!is_public_external_address(*external)) {
    return std::unexpected(fmt::format("router is behind another NAT ({}); UPnP can't help here",
                                       external->to_string()));
  }

  if (auto added = call(*router, "AddPortMapping", add_port_mapping_arguments(port, *lan),
                        options.http);
      !added) {
    return std::unexpected(added.error());
  }
  return Mapping{fmt::format("{}:{}", external->to_string(), port),
                 MappingMethod{MappingMethod::Kind::Upnp, {}}};
}

std::expected<void, std::string> upnp_remove(std::uint16_t port, const UpnpOptions& options) {
  auto router = find_router(options);
  if (!router) return std::unexpected(router.error());
  const auto lan = lan_address_of(options);
  if (!lan) return std::unexpected(std::string("no LAN address"));
  auto entry = call(*router, "GetSpecificPortMappingEntry", mapping_key_arguments(port),
                    options.http);
  if (!entry) return std::unexpected(entry.error());
  const auto client = xml_value(http_body(*entry), "NewInternalClient");
  if (!client || *client != lan->to_string()) {
    return std::unexpected(std::string("mapping belongs to another computer"));
  }
  auto deleted = call(*router, "DeletePortMapping", mapping_key_arguments(port), options.http);
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

}  // namespace pellux::host::net
