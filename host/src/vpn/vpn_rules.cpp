#include "vpn/vpn_rules.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "common/encoding.h"

namespace pellux::host::vpn {
namespace {

// nlohmann's default object is a std::map: its members come out in ascending byte order of
// their names, as every host line must.
std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<net::IpAddress> parse_address_without_zone(std::string_view text) {
  if (const auto zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
  return net::IpAddress::parse(text);
}

bool all_zero(const proto::Bytes& b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == 0; });
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<net::IpAddress> session_lan_address(std::string_view peer_text, std::string_view local_text) {
  auto peer = parse_address_without_zone(peer_text);
  if (!peer) return std::nullopt;
  if (const auto v4 = peer->mapped_v4()) peer = net::IpAddress::v4(*v4);
  const bool loopback = peer->is_v4() ? peer->v4_bytes()[0] == 127 : *peer == *net::IpAddress::parse("::1");
  if (net::address_scope(*peer) != net::AddressScope::Local || loopback) return std::nullopt;
  auto local = parse_address_without_zone(local_text);
  if (!local) return std::nullopt;
  if (const auto v4 = local->mapped_v4()) local = net::IpAddress::v4(*v4);
  return local;
}

bool same_request(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

std::expected<DecodedRequest, std::string> decode_request(const proto::VpnSignal& request) {
  auto challenge = proto::base64_decode(request.challenge.value_or(""));
  if (!request.challenge || !challenge) return std::unexpected("challenge");
  auto key = proto::base64_decode(request.wire_guard_public_key.value_or(""));
  if (!request.wire_guard_public_key || !key) return std::unexpected("key");
  if (challenge->size() != 32 || all_zero(*challenge) || key->size() != 32 || all_zero(*key) ||
      request.request_id.size() != kRequestIdLength) {
    return std::unexpected("invalid request");
  }
  return DecodedRequest{std::move(*challenge), std::move(*key)};
}

std::string helper_request_line(const DecodedRequest& request, std::string_view request_id) {
  return dump({{"peerPublicKey", proto::base64_encode(request.wireguard_key)}, {"requestID", request_id}});
}

std::expected<HelperResponse, std::string> parse_helper_response(std::string_view line, std::string_view request_id) {
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  const auto text = [&j](const char* name) -> const std::string* {
    const auto it = j.find(name);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  if (!j.is_object()) return std::unexpected("helper response");
  const std::string* id = text("requestID");
  const std::string* key = text("publicKey");
  const auto port = j.find("port");
  // Port 0 is no listening port: offered with the LAN address, it would send the client
  // nowhere.
  if (!id || !key || port == j.end() || !port->is_number_unsigned() || port->get<std::uint64_t>() == 0 ||
      port->get<std::uint64_t>() > 65535) {
    return std::unexpected("helper response");
  }
  HelperResponse response;
  response.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  if (j.contains("endpoint")) {
    const std::string* endpoint = text("endpoint");
    if (!endpoint) return std::unexpected("helper response");
    response.endpoint = *endpoint;
  }
  if (!same_request(*id, request_id)) return std::unexpected("request mismatch");
  auto decoded = proto::base64_decode(*key);
  if (!decoded) return std::unexpected("helper key");
  response.public_key = std::move(*decoded);
  return response;
}

std::optional<Endpoint> parse_endpoint(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  auto address = net::IpAddress::parse(host);
  if (!address || (text.starts_with('[') != address->is_v6())) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || port.empty() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return Endpoint{*address, static_cast<std::uint16_t>(value)};
}

std::expected<Endpoint, std::string> offer_endpoint(const std::optional<net::IpAddress>& lan_address,
                                                    const HelperResponse& response) {
  if (lan_address) return Endpoint{*lan_address, response.port};
  if (!response.endpoint) return std::unexpected("endpoint unavailable");
  auto endpoint = parse_endpoint(*response.endpoint);
  if (!endpoint) return std::unexpected("endpoint invalid");
  return *endpoint;
}

std::expected<std::string, std::string> candidate_line(const proto::VpnSignal& candidate,
                                                       std::string_view running_request_id) {
  if (!same_request(candidate.request_id, running_request_id)) return std::unexpected("session mismatch");
  const auto address = net::IpAddress::parse(candidate.endpoint_address.value_or(""));
  if (!address || !candidate.endpoint_port || *candidate.endpoint_port == 0) return std::unexpected("candidate");
  // The session peer compares the ID byte for byte with the one it was started with; a
  // candidate that differs only in letter case is the same request here, so it goes on
  // under the running ID instead of ending the tunnel there.
  return dump({{"endpoint", net::endpoint_text(*address, *candidate.endpoint_port)},
               {"requestID", std::string(running_request_id)}});
}

std::string offer_reply(std::string_view request_id, std::string_view signed_offer) {
  return dump({{"action", "offer"},
               {"requestID", request_id},
               {"signedOffer", proto::base64_encode(proto::ByteView(
                                   reinterpret_cast<const std::uint8_t*>(signed_offer.data()), signed_offer.size()))}});
}

std::string failure_reply(std::string_view request_id) {
  return dump({{"action", "failed"}, {"code", kUnavailableCode}, {"requestID", request_id}});
}

}  // namespace pellux::host::vpn
