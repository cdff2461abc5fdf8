// Fuzzes the host's reading of the session peer's response line and of a client's candidate
// (host/src/vpn/vpn_rules.h): whatever they hold, a result is either refused or well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "msg/codec.h"
#include "vpn/vpn_rules.h"

namespace {
constexpr std::string_view kId = "123e4567-e89b-12d3-a456-426614174000";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace pellux::host::vpn;
  if (auto response = parse_helper_response(text, kId)) {
    for (const auto& lan : {std::optional<pellux::host::net::IpAddress>(), pellux::host::net::IpAddress::parse("192.168.1.5")}) {
      if (auto endpoint = offer_endpoint(lan, *response); endpoint && endpoint->port == 0) std::abort();
    }
  }
  if (auto endpoint = parse_endpoint(text); endpoint && endpoint->port == 0) std::abort();
  if (auto signal = pellux::proto::parse<pellux::proto::VpnSignal>(pellux::proto::ByteView(data, size))) {
    if (auto line = candidate_line(*signal, kId); line && !same_request(signal->request_id, kId)) std::abort();
  }
  return 0;
}
