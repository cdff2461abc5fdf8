// UPnP IGD port mapping: SSDP discovery of the router, the HTTP/1.1 client that fetches
// its description and sends SOAP control requests, and the attempt and removal of the
// host's TCP mapping.
//
// Every address the client talks to must be on the local network (scope Local): a router
// is never contacted anywhere else. Every wait is bounded: discovery by an idle time, a
// total time and a count of datagrams read; each HTTP request by its connect time, its idle
// time, a total time and a byte limit. A hostile or broken device on the LAN therefore
// costs at most those bounds, and the port-mapping loop carries on.
//
// Threads: the port-mapping thread, and the tray thread for the removal at Quit. Each
// call uses its own sockets and no shared state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/ip_address.h"
#include "net/mapping.h"

namespace pellux::host::net {

struct HttpLimits {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds idle{5000};    // one receive
  std::chrono::milliseconds total{10000};  // the whole exchange
  std::size_t max_bytes = 262144;          // the response, headers included
};

struct SsdpLimits {
  IpAddress group = IpAddress::v4(239, 255, 255, 250);
  std::uint16_t port = 1900;
  std::chrono::milliseconds idle{3000};  // no datagram for this long ends discovery
  // Against a network that keeps sending datagrams that do not qualify.
  std::chrono::milliseconds total{6000};
  std::size_t max_datagrams = 256;
};

// GETs or POSTs to "address:port" and gives the whole response text (headers included, at
// most max_bytes; reading also ends at the peer's close, a failed or idle read, or the
// total time). Errors: "bad router address {}", "router address is not on the local
// network", the system's connect and send texts, and "{path} failed" for anything but a
// 200 answer.
std::expected<std::string, std::string> http_request(std::string_view host_part,
                                                     std::string_view method,
                                                     std::string_view path,
                                                     std::span<const std::string> headers,
                                                     std::string_view body,
                                                     const HttpLimits& limits = {});

// One SOAP action on the control path; gives the response text.
std::expected<std::string, std::string> soap_call(std::string_view host_part,
                                                  std::string_view control_path,
                                                  std::string_view service_type,
                                                  std::string_view action,
                                                  std::string_view arguments,
                                                  const HttpLimits& limits = {});

// Multicasts the search request and gives the first believable description URL
// (ssdp.h: ssdp_location). Errors: "no UPnP router found", the system's socket texts.
std::expected<std::string, std::string> discover_router(const SsdpLimits& limits = {});

struct UpnpOptions {
  SsdpLimits ssdp;
  HttpLimits http;
  // This machine's LAN address, named to the router as the internal client (local_ipv4).
  std::function<std::optional<IpAddress>()> lan_address;
};

// Maps TCP `port` to itself for 3600 s. Gives "{external}:{port}" with the Upnp method, or
// the first failing step's text: "no LAN address", "no UPnP router found", "bad LOCATION",
// the HTTP texts, "router has no WAN connection service", "no external IP", "router is
// behind another NAT ({}); UPnP can't help here".
std::expected<Mapping, std::string> upnp_attempt(std::uint16_t port, const UpnpOptions& options);

// Deletes the mapping of `port` if the router says it points at this machine; otherwise
// "mapping belongs to another computer" (and the texts above).
std::expected<void, std::string> upnp_remove(std::uint16_t port, const UpnpOptions& options);

}  // namespace pellux::host::net
