// The host's handshake state, after a valid init, fed an arbitrary finish message. Only a
// finish revealing the committed ephemeral, signed by the device key, may key a session;
// everything else is a Handshake error with one of the host's reasons.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "crypto/crypto.h"
#include "handshake/client_handshake.h"
#include "handshake/handshake_state.h"
#include "fixed_bytes.h"

using namespace pellux::proto;

namespace {

using pellux::fuzz::counting;
using pellux::fuzz::fixed;

// Keys and messages of the seed corpus: host seed 00.., device seed 20.., client
// ephemeral 40.., host ephemeral 60...
struct Honest {
  crypto::Ed25519Key host_key = crypto::Ed25519Key::from_seed(counting(0x00));
  crypto::Ed25519Key device_key = crypto::Ed25519Key::from_seed(counting(0x20));
  Bytes init;
  Bytes finish;
  crypto::Hash256 th2{};
  Honest() {
    ClientHandshake client(device_key, fixed(0x40));
    init = *client.make_init();
    HandshakeState host(host_key, fixed(0x60));
    finish = client.on_reply(*host.on_init(init))->message;
    th2 = client.th2();
  }
};

bool is_host_reason(const ProtoError& e) {
  static const std::string reasons[] = {"bad finish length", "out of order",
                                        "commitment mismatch", "bad key", "signature invalid"};
  return e.kind() == ProtoError::Kind::Handshake &&
         std::find(std::begin(reasons), std::end(reasons), e.detail()) != std::end(reasons);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Honest honest;
  HandshakeState state(honest.host_key, fixed(0x60));
  if (!state.on_init(honest.init)) std::abort();
  const ByteView finish(data, size);
  auto session = state.on_finish(finish);
  if (session) {
    // Only the committed ephemeral can be accepted, and the session is the honest one.
    if (!std::equal(finish.begin(), finish.begin() + 32, honest.finish.begin())) std::abort();
    if (session->th2 != honest.th2) std::abort();
    if (session->client_key != honest.device_key.public_key()) std::abort();
    return 0;
  }
  if (!is_host_reason(session.error())) std::abort();
  if (state.phase() != HandshakeState::Phase::Failed) std::abort();
  return 0;
}
