#include "tunnel_offer.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "handshake/labels.h"
#include "handshake/host_signing.h"
#include "handshake/ip_text.h"

namespace pellux::client {
namespace {

void append_text(proto::Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

std::string ascii_case(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool verify(const proto::crypto::PublicKey& key, const proto::Bytes& message, const proto::Bytes& signature) {
  if (signature.size() != 64) return false;
  return proto::crypto::ed25519_verify(key, message, std::span<const std::uint8_t, 64>(signature.data(), 64));
}

}  // namespace

std::expected<VpnOffer, std::string> verify_vpn_offer(const proto::crypto::PublicKey& host_key,
                                                      std::string_view signed_offer, std::string_view request_id,
                                                      proto::ByteView challenge, std::int64_t now) {
  const std::string unreadable = "the tunnel offer is not readable";
  const nlohmann::json j = nlohmann::json::parse(signed_offer, nullptr, false);
  if (!j.is_object() || !j.contains("binding") || !j["binding"].is_object()) return std::unexpected(unreadable);
  const nlohmann::json& b = j["binding"];
  const auto text = [](const nlohmann::json& o, const char* name) -> std::optional<std::string> {
    if (!o.contains(name) || !o[name].is_string()) return std::nullopt;
    return o[name].get<std::string>();
  };
  const auto session = text(b, "session");
  const auto b_challenge = text(b, "challenge");
  const auto b_signature = text(b, "signature");
  const auto wg_key = text(b, "wireGuardPublicKey");
  const auto address = text(j, "endpointAddress");
  const auto signature = text(j, "signature");
  const auto tunnel = text(j, "tunnelAddress");
  if (!session || !b_challenge || !b_signature || !wg_key || !address || !signature || !tunnel ||
      !b.contains("expiresAt") || !b["expiresAt"].is_number_integer() || !j.contains("endpointPort") ||
      !j["endpointPort"].is_number_unsigned() || j["endpointPort"].get<std::uint64_t>() == 0 ||
      j["endpointPort"].get<std::uint64_t>() > 65535) {
    return std::unexpected(unreadable);
  }
  const auto offered_challenge = proto::base64_decode(*b_challenge);
  const auto binding_signature = proto::base64_decode(*b_signature);
  const auto key = proto::base64_decode(*wg_key);
  const auto endpoint_signature = proto::base64_decode(*signature);
  if (!offered_challenge || !binding_signature || !key || key->size() != 32 || !endpoint_signature) {
    return std::unexpected(unreadable);
  }
  if (*session != ascii_case(request_id, true) ||
      !std::equal(offered_challenge->begin(), offered_challenge->end(), challenge.begin(), challenge.end())) {
    return std::unexpected("the tunnel offer is for another request");
  }
  VpnOffer offer{*wg_key, *address, static_cast<std::uint16_t>(j["endpointPort"].get<std::uint64_t>()), *tunnel,
                 b["expiresAt"].get<std::int64_t>()};

  proto::Bytes binding;
  append_text(binding, proto::kVpnBindingLabel);
  binding.push_back(0);
  append_text(binding, ascii_case(request_id, false));
  binding.insert(binding.end(), challenge.begin(), challenge.end());
  binding.insert(binding.end(), key->begin(), key->end());
  for (int shift = 56; shift >= 0; shift -= 8) {
    binding.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(offer.expires_at) >> shift));
  }
  proto::Bytes endpoint;
  append_text(endpoint, proto::kVpnEndpointLabel);
  endpoint.push_back(0);
  endpoint.insert(endpoint.end(), binding_signature->begin(), binding_signature->end());
  append_text(endpoint, offer.endpoint_address);
  endpoint.push_back(0);
  endpoint.push_back(static_cast<std::uint8_t>(offer.endpoint_port >> 8));
  endpoint.push_back(static_cast<std::uint8_t>(offer.endpoint_port));
  append_text(endpoint, offer.tunnel_address);
  endpoint.push_back(0);
  if (!verify(host_key, binding, *binding_signature) || !verify(host_key, endpoint, *endpoint_signature)) {
    return std::unexpected("the tunnel offer's signature is not the host's");
  }
  if (offer.tunnel_address != proto::kVpnTunnelAddress) return std::unexpected(unreadable);
  if (offer.expires_at <= now) return std::unexpected("the tunnel offer has expired");
  return offer;
}

std::expected<Endpoint, std::string> parse_tunnel_candidate(std::string_view text) {
  const std::string error =
      "--candidate must be an IP address and port (203.0.113.7:51820 or [2001:db8::7]:51820)";
  // parse_endpoint takes a missing port for the host's default, which is no endpoint of a
  // WireGuard peer: the port must be written.
  const bool bracketed = text.starts_with('[');
  const auto port_colon = bracketed ? text.find("]:") : text.find(':');
  if (port_colon == std::string_view::npos || (!bracketed && text.find(':', port_colon + 1) != std::string_view::npos)) {
    return std::unexpected(error);
  }
  auto endpoint = parse_endpoint(text);
  if (!endpoint || !proto::parse_ip_address(endpoint->host)) return std::unexpected(error);
  return *endpoint;
}

}  // namespace pellux::client
