// The handshake's message layouts, transcript hashes and key schedule, shared by the host
// side (HandshakeState) and the client side (ClientHandshake). Pure functions, no I/O.
//
//   HandshakeInit   (client → host,  68 bytes): "VCS2" ‖ SHA-256(client ephemeral) ‖ device key
//   HandshakeReply  (host → client, 128 bytes): host ephemeral ‖ host identity key ‖ sig(TH1)
//   HandshakeFinish (client → host,  96 bytes): client ephemeral ‖ sig(TH2) by the device key
//   TH1 = SHA-256(init ‖ host ephemeral ‖ host identity key)
//   TH2 = SHA-256(TH1 ‖ host signature ‖ client ephemeral)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "common/bytes.h"
#include "common/secure.h"
#include "crypto/crypto.h"

namespace pellux::proto {

inline constexpr std::string_view kHandshakeMagic = "VCS2";
inline constexpr std::size_t kInitSize = 68;
inline constexpr std::size_t kReplySize = 128;
inline constexpr std::size_t kFinishSize = 96;

// Where ephemeral secrets come from. Production uses crypto::random_bytes; tests inject a
// fixed source to get reproducible transcripts.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

crypto::Hash256 transcript_th1(ByteView init, std::span<const std::uint8_t, 32> host_ephemeral,
                               std::span<const std::uint8_t, 32> host_identity);
crypto::Hash256 transcript_th2(std::span<const std::uint8_t, 32> th1,
                               std::span<const std::uint8_t, 64> host_signature,
                               std::span<const std::uint8_t, 32> client_ephemeral);

// The two record keys: HKDF-SHA256 with salt TH2 over the X25519 shared secret, each key
// the 32-byte expansion with its direction label as info.
struct DirectionKeys {
  SecretArray<32> client_to_host;
  SecretArray<32> host_to_client;
};
DirectionKeys derive_direction_keys(std::span<const std::uint8_t, 32> th2,
                                    const SecretArray<32>& shared_secret);

}  // namespace pellux::proto
