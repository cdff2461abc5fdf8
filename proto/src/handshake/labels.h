// The fixed ASCII labels that keep every derived, hashed or signed value of the protocol
// apart from every other one. Clients, the relay and the host share these exact bytes;
// changing one breaks every peer, so each length is pinned here.
#pragma once

#include <string_view>

namespace pellux::proto {

// HKDF-Expand info of the client-to-host record key.
inline constexpr std::string_view kClientToHostKeyLabel = "pellux c2h v1";
// HKDF-Expand info of the host-to-client record key.
inline constexpr std::string_view kHostToClientKeyLabel = "pellux h2c v1";
// Prefix of the hash that gives the six-digit short authentication string.
inline constexpr std::string_view kSasLabel = "pellux sas v1";
// Prefix of the message the host signs to prove its identity to the relay.
inline constexpr std::string_view kRelayProofLabel = "pellux relay proof v1";
// Prefix of the signed VPN offer's binding message (request, challenge, WireGuard key).
inline constexpr std::string_view kVpnBindingLabel = "pellux vpn session binding v1";
// Prefix of the signed VPN offer's endpoint message.
inline constexpr std::string_view kVpnEndpointLabel = "pellux vpn session endpoint v1";
// Prefix of the key that authenticates the paired-device list in settings.json.
inline constexpr std::string_view kPairedListLabel = "pellux trusted list v1";

static_assert(kClientToHostKeyLabel.size() == 13);
static_assert(kHostToClientKeyLabel.size() == 13);
static_assert(kSasLabel.size() == 13);
static_assert(kRelayProofLabel.size() == 21);
static_assert(kVpnBindingLabel.size() == 29);
static_assert(kVpnEndpointLabel.size() == 30);
static_assert(kPairedListLabel.size() == 22);

static_assert(kClientToHostKeyLabel != kHostToClientKeyLabel);
static_assert(kSasLabel != kClientToHostKeyLabel && kSasLabel != kHostToClientKeyLabel);
static_assert(kVpnBindingLabel != kVpnEndpointLabel);

}  // namespace pellux::proto
