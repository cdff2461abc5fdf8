// What a device on the LAN sends the port mapper: an SSDP answer, then HTTP responses with
// a device description or a SOAP answer. The first byte picks the sender's address (so
// both the believed and the ignored paths run); the rest is the datagram or response.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/ssdp.h"
#include "net/upnp_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellux::host::net;
  if (size == 0) return 0;
  const IpAddress sender = (data[0] & 1) ? IpAddress::v4(192, 168, 1, 1) : IpAddress::v4(81, 2, 3, 4);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto location = ssdp_location(sender, text)) (void)parse_http_url(*location);
  (void)is_ok_response(text);
  const std::string body = http_body(text);
  if (auto service = find_wan_service(body)) (void)control_path(service->control_url);
  if (auto value = xml_value(body, "NewExternalIPAddress")) (void)parse_external_ipv4(*value);
  return 0;
}
