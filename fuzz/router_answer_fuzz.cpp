// What a device on the LAN sends the port mapper: an SSDP answer, then HTTP responses with
// a device description or a SOAP answer. The first byte picks the sender's address (so
// both the believed and the ignored paths run); the rest is the datagram or response.
// Checked beyond the absence of a crash: a believed answer names its sender and only from
// the local network; a body is never longer than the response; a WAN service found is one
// of the three the host asks for, with a control path that starts with "/"; a value read
// from XML carries no surrounding white space.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/ssdp.h"
#include "net/upnp_messages.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellux::host::net;
  if (size == 0) return 0;
  const bool local = (data[0] & 1) != 0;
  const IpAddress sender = local ? IpAddress::v4(192, 168, 1, 1) : IpAddress::v4(81, 2, 3, 4);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  if (auto location = ssdp_location(sender, text)) {
    check(local);
    const auto url = parse_http_url(*location);
    check(url.has_value());
    const auto host = parse_socket_address(url->host_part);
    check(host.has_value() && host->first == sender);
    check(url->path.starts_with('/'));
  }

  const std::string body = http_body(text);
  check(body.size() <= text.size());
  if (auto service = find_wan_service(body)) {
    check(std::find(kWanServiceTypes.begin(), kWanServiceTypes.end(), service->service_type) !=
          kWanServiceTypes.end());
    check(!service->control_url.empty());
    check(control_path(service->control_url).starts_with('/'));
  }
  if (auto value = xml_value(body, "NewExternalIPAddress")) {
    check(value->empty() || (!is_space(value->front()) && !is_space(value->back())));
    if (auto address = parse_external_ipv4(*value)) check(address->is_v4() && value->size() <= 15);
  }
  return 0;
}
