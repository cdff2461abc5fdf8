// The host identity key's signing uses outside the handshake: the relay ownership proof and
// the signed VPN offer. Pure functions; the key is only read, so any thread may call them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "crypto/crypto.h"

namespace pellux::proto {

// The host's address inside a VPN tunnel, part of every signed offer.
inline constexpr std::string_view kVpnTunnelAddress = "100.127.0.1";
// The longest time a signed VPN offer may stay valid, in seconds.
inline constexpr std::int64_t kVpnOfferMaxLifetime = 300;

// Ed25519 signature of `message` by the host identity key.
crypto::Signature sign(const crypto::Ed25519Key& key, ByteView message);

// Proves to the relay that this host owns its host ID: the signature over
// kRelayProofLabel ‖ challenge (as received) ‖ the twelve host-ID digits without spaces.
crypto::Signature relay_proof(const crypto::Ed25519Key& key, ByteView challenge);

// Builds the signed offer JSON a client needs to bring up a WireGuard tunnel to the host:
// a binding signature over (request, challenge, WireGuard key, expiry) and an endpoint
// signature over that signature plus the endpoint and the tunnel address. Times are whole
// seconds since 1970. The error is "invalid VPN offer" for a malformed request ID, an
// all-zero or wrong-sized challenge or key, port 0, an unspecified or multicast address,
// an address that is no IP literal, or an expiry not within (now, now + 300].
std::expected<std::string, std::string> sign_vpn_offer(
    const crypto::Ed25519Key& key, std::string_view request_id, ByteView challenge,
    ByteView wireguard_key, std::string_view endpoint_address, std::uint16_t endpoint_port,
    std::int64_t now, std::int64_t expiry);

}  // namespace pellux::proto
