/*
 * Builds the exact byte strings that the host key signs for the relay and for VPN offers.
 * relay_proof and sign_vpn_offer each start a message with its own label, so a signature made for
 * one use does not fit another. sign_vpn_offer checks its inputs first, signs the binding, puts
 * that signature into the endpoint message, signs this too and writes both into JSON. Field order,
 * separators and letter case are part of the signed format, so a verifier must rebuild them byte
 * for byte.
 */
#include "handshake/host_signing.h"

#include <algorithm>
#include <optional>

#include "common/encoding.h"
#include "handshake/digits.h"
#include "handshake/ip_text.h"
#include "handshake/labels.h"

namespace pellux::proto {
namespace {

constexpr std::string_view kInvalidOffer = "invalid VPN offer";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 8-4-4-4-12 hexadecimal digits of either case.
bool is_request_id(std::string_view id) {
  // 32 digits plus 4 dashes; the fixed length also lets the binding message carry the ID without a
  // terminator.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? id[i] != '-' : !is_hex(id[i])) return false;
  }
  return true;
}

bool is_usable_key(ByteView bytes) {
  return bytes.size() == 32 && std::any_of(bytes.begin(), bytes.end(), [](auto b) { return b; });
}

bool is_usable_endpoint(const IpAddress& a) {
  const auto& b = a.bytes;
  if (a.family == IpAddress::Family::V4) {
    bool unspecified = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
    bool multicast = b[0] >= 224 && b[0] <= 239;
    return !unspecified && !multicast;
  }
  bool unspecified = std::all_of(b.begin(), b.end(), [](auto v) { return v == 0; });
  return !unspecified && b[0] != 0xff;
}

// Changes ASCII letters only and ignores the locale, so digits and dashes of a request ID stay as
// they are.
std::string ascii_case(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void append_text(Bytes& out, std::string_view text) { append(out, as_bytes(text)); }

}  // namespace

crypto::Signature sign(const crypto::Ed25519Key& key, ByteView message) {
  return key.sign(message);
}

crypto::Signature relay_proof(const crypto::Ed25519Key& key, ByteView challenge) {
  std::string host_id = fingerprint_digits(key.public_key());
  // Turns "dddd dddd dddd" into the twelve bare digits that are signed; the spaces are for display
  // only.
  std::erase(host_id, ' ');
  Bytes message;
  append_text(message, kRelayProofLabel);
  append(message, challenge);
  append_text(message, host_id);
  return key.sign(message);
}

std::expected<std::string, std::string> sign_vpn_offer(
    const crypto::Ed25519Key& key, std::string_view request_id, ByteView challenge,
    ByteView wireguard_key, std::string_view endpoint_address, std::uint16_t endpoint_port,
    std::int64_t now, std::int64_t expiry) {
  const std::optional<IpAddress> address = parse_ip_address(endpoint_address);
  // The order matters: address is tested before it is dereferenced, and 0 <= now < expiry holds
  // before the subtraction, which therefore cannot overflow. With now = 1000, expiries 1001 to
  // 1300 pass, while 1000 and 1301 are refused.
  const bool valid = is_request_id(request_id) && is_usable_key(challenge) &&
                     is_usable_key(wireguard_key) && endpoint_port != 0 && address &&
                     is_usable_endpoint(*address) && now >= 0 && now < expiry &&
                     expiry - now <= kVpnOfferMaxLifetime;
  if (!valid) return std::unexpected(std::string(kInvalidOffer));

  Bytes binding;
  append_text(binding, kVpnBindingLabel);
  // The zero byte ends the label. The fields after it have fixed sizes (36, 32, 32 and 8 bytes),
  // so they need no separators.
  binding.push_back(0);
  // Signed in lower case but printed in upper case in the JSON, so a verifier must lower the ID
  // before checking.
  append_text(binding, ascii_case(request_id, false));
  append(binding, challenge);
  append(binding, wireguard_key);
  ByteArray<8> expiry_be{};
  put_u64_be(expiry_be.data(), static_cast<std::uint64_t>(expiry));
  append(binding, expiry_be);
  const crypto::Signature binding_signature = key.sign(binding);

  // Printing the parsed address makes every accepted spelling sign alike: "2001:DB8:0::1" becomes
  // "2001:db8::1".
  const std::string address_text = format_ip_address(*address);
  Bytes endpoint;
  append_text(endpoint, kVpnEndpointLabel);
  endpoint.push_back(0);
  // Including the first signature ties this endpoint to one request, challenge, WireGuard key and
  // expiry.
  append(endpoint, binding_signature);
  append_text(endpoint, address_text);
  endpoint.push_back(0);
  // High byte first: port 51820 is 0xCA6C and gives CA, then 6C.
  endpoint.push_back(static_cast<std::uint8_t>(endpoint_port >> 8));
  endpoint.push_back(static_cast<std::uint8_t>(endpoint_port));
  append_text(endpoint, kVpnTunnelAddress);
  endpoint.push_back(0);
  const crypto::Signature endpoint_signature = key.sign(endpoint);

  // Keys in ascending byte order at every level; every value is Base64, hexadecimal, an
  // address literal or a number, so nothing needs JSON escaping.
  std::string json;
  json += R"({"binding":{"challenge":")";
  json += base64_encode(challenge);
  json += R"(","expiresAt":)";
  json += std::to_string(expiry);
  json += R"(,"session":")";
  json += ascii_case(request_id, true);
  json += R"(","signature":")";
  json += base64_encode(binding_signature);
  json += R"(","wireGuardPublicKey":")";
  json += base64_encode(wireguard_key);
  json += R"("},"endpointAddress":")";
  json += address_text;
  json += R"(","endpointPort":)";
  json += std::to_string(endpoint_port);
  json += R"(,"signature":")";
  json += base64_encode(endpoint_signature);
  json += R"(","tunnelAddress":")";
  json += kVpnTunnelAddress;
  json += R"("})";
  return json;
}

}  // namespace pellux::proto
