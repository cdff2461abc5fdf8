// The texts of UPnP IGD control: the HTTP requests the host sends to the router, how it
// reads the answers, the SOAP envelopes of the WANIPConnection / WANPPPConnection actions
// (UPnP Device Architecture 1.1, section 3.2) and the values it takes from them.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/ip_address.h"

namespace pellux::host::net {

// The WAN connection services, in the order they are tried.
inline constexpr std::array<std::string_view, 3> kWanServiceTypes{
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};
inline constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kSoapEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr std::string_view kMappingDescription = "Pellux Remote";
inline constexpr std::uint32_t kMappingLease = 3600;

// "{method} {path} HTTP/1.1", Host, "Connection: close", Content-Length, each extra header,
// a blank line and the body.
std::string http_request_text(std::string_view method, std::string_view path,
                              std::string_view host_part, std::span<const std::string> headers,
                              std::string_view body);

// Whether a response begins with "HTTP/1.1 200" or "HTTP/1.0 200".
bool is_ok_response(std::string_view response);

// The body of a response: everything after the blank line that ends the headers, with a
// chunked transfer coding removed (a chunk cut short keeps what arrived). Empty when the
// headers never end.
std::string http_body(std::string_view response);

// The control URL (as written) of the first service type of kWanServiceTypes that the
// description lists with one.
struct WanService {
  std::string service_type;
  std::string control_url;
  bool operator==(const WanService&) const = default;
};
std::optional<WanService> find_wan_service(std::string_view description);

// The SOAP 1.1 envelope of one action, with no white space between the elements.
std::string soap_envelope(std::string_view service_type, std::string_view action,
                          std::string_view arguments);
// Content-Type and SOAPAction.
std::array<std::string, 2> soap_headers(std::string_view service_type, std::string_view action);

// The trimmed text of the first element with this local name.
std::optional<std::string> xml_value(std::string_view document, std::string_view element);

// The arguments of AddPortMapping and of the calls that name one mapping.
std::string add_port_mapping_arguments(std::uint16_t port, const IpAddress& internal_client);
std::string mapping_key_arguments(std::uint16_t port);

// Whether a router's external address can be reached from the internet: scope Global, not
// the limited broadcast, not in a documentation range (192.0.2/24, 198.51.100/24,
// 203.0.113/24), not multicast.
bool is_public_external_address(const IpAddress& address);

// An IPv4 dotted quad of at most 15 characters.
std::optional<IpAddress> parse_external_ipv4(std::string_view text);

}  // namespace pellux::host::net
