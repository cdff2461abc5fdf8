// SSDP discovery of the home router (UPnP Device Architecture 1.1, section 1.3): the
// search request the host multicasts, and which answers it believes.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/ip_address.h"

namespace pellux::host::net {

inline constexpr IpAddress kSsdpGroup = IpAddress::v4(239, 255, 255, 250);
inline constexpr std::uint16_t kSsdpPort = 1900;
inline constexpr std::string_view kSsdpSearch =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 2\r\n"
    "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
    "\r\n";

// An http URL split into the host part ("address:port", ":80" added when the URL names no
// port) and the path ("/" plus the rest, "/" when there is none).
struct HttpUrl {
  std::string host_part;
  std::string path;
  bool operator==(const HttpUrl&) const = default;
};

// Only "http://" URLs with a non-empty host part.
std::optional<HttpUrl> parse_http_url(std::string_view url);

// "a.b.c.d:port" or "[v6]:port" with a decimal port of 0..65535.
std::optional<std::pair<IpAddress, std::uint16_t>> parse_socket_address(std::string_view text);

// The description URL that an SSDP answer from `sender` names, when the answer is one the
// host believes: the sender is on the local network (scope Local), and a LOCATION header
// (any letter case; lines split at "\n" with a trailing "\r" removed) holds an http URL
// whose host part is an IP socket address equal to the sender's address (the port is not
// compared). The first such header counts. Anything else is no router: another host named
// in LOCATION would let any machine on the network send the host's requests elsewhere.
std::optional<std::string> ssdp_location(const IpAddress& sender, std::string_view datagram);

// The path to send a control request to: the path of an absolute http control URL (the
// host and port always stay the description's), the text itself otherwise, with a "/" put
// in front of a relative path. Surrounding white space is dropped.
std::string control_path(std::string_view control_url);

}  // namespace pellux::host::net
