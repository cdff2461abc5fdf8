// The host's handshake state fed an arbitrary first message: it must either answer with a
// 128-byte reply that verifies, or refuse with "incompatible client" and answer nothing.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "crypto/crypto.h"
#include "handshake/handshake_state.h"
#include "fixed_bytes.h"

using namespace pellux::proto;

using pellux::fuzz::counting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const crypto::Ed25519Key host_key = crypto::Ed25519Key::from_seed(counting(0x00));
  HandshakeState state(host_key, [](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0x60 + i);
  });
  const ByteView init(data, size);
  auto reply = state.on_init(init);
  if (!reply) {
    if (reply.error() != ProtoError::handshake("incompatible client")) std::abort();
    if (state.phase() != HandshakeState::Phase::Failed) std::abort();
    return 0;
  }
  if (size != kInitSize || reply->size() != kReplySize) std::abort();
  const auto host_ephemeral = std::span<const std::uint8_t, 32>(reply->data(), 32);
  const auto th1 = transcript_th1(init, host_ephemeral, host_key.public_key());
  if (!crypto::ed25519_verify(host_key.public_key(), th1,
                              std::span<const std::uint8_t, 64>(reply->data() + 64, 64))) {
    std::abort();
  }
  return 0;
}
