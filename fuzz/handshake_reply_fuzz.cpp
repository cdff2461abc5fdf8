// The client's handshake state fed an arbitrary reply: it must refuse everything except a
// reply signed by the identity key it carries, and then produce a 96-byte finish.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "crypto/crypto.h"
#include "handshake/client_handshake.h"
#include "fixed_bytes.h"

using namespace pellux::proto;

using pellux::fuzz::counting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const crypto::Ed25519Key device_key = crypto::Ed25519Key::from_seed(counting(0x20));
  ClientHandshake client(device_key, [](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0x40 + i);
  });
  auto init = client.make_init();
  if (!init) std::abort();
  const ByteView reply(data, size);
  auto finish = client.on_reply(reply);
  if (!finish) {
    if (finish.error().kind() != ProtoError::Kind::Handshake) std::abort();
    return 0;
  }
  if (size != kReplySize || finish->message.size() != kFinishSize) std::abort();
  const auto identity = reply.subspan<32, 32>();
  const auto th1 = transcript_th1(*init, reply.first<32>(), identity);
  if (!crypto::ed25519_verify(identity, th1, reply.subspan<64, 64>())) std::abort();
  if (!std::equal(identity.begin(), identity.end(), client.host_key().begin())) std::abort();
  return 0;
}
