// The client's side of a tunnel beyond the request: its endpoint candidates, and the check
// of a signed tunnel offer: both signatures by the host identity key that
// the handshake verified, bound to this client's request ID, challenge and time.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "crypto/crypto.h"
#include "endpoint.h"

namespace pellux::client {

struct VpnOffer {
  std::string wireguard_key;  // the host side's WireGuard public key, standard Base64
  std::string endpoint_address;
  std::uint16_t endpoint_port = 0;
  std::string tunnel_address;  // "100.127.0.1"
  std::int64_t expires_at = 0;
};

// `signed_offer` is the decoded text of the offer reply's signedOffer. Errors: "the tunnel
// offer is not readable", "the tunnel offer is for another request", "the tunnel offer has
// expired", "the tunnel offer's signature is not the host's".
std::expected<VpnOffer, std::string> verify_vpn_offer(const proto::crypto::PublicKey& host_key,
                                                      std::string_view signed_offer,
                                                      std::string_view request_id,
                                                      proto::ByteView challenge, std::int64_t now);

// A candidate as --candidate and the tunnel's "candidate" lines give it: an IP address
// literal and an explicit port ("203.0.113.7:51820", "[2001:db8::7]:51820"). Which addresses
// a tunnel may use is the computer's to judge, so private and loopback ones are read too.
// Error: "--candidate must be an IP address and port (203.0.113.7:51820 or [2001:db8::7]:51820)".
std::expected<Endpoint, std::string> parse_tunnel_candidate(std::string_view text);

}  // namespace pellux::client
