// Handshake cost on one core: a full in-memory handshake (both sides' work), and each side
// alone with pre-recorded messages from the other side.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <span>

#include "crypto/crypto.h"
#include "handshake/client_handshake.h"
#include "handshake/handshake_state.h"

using namespace pellux::proto;

namespace {

// Byte i is first + i, so counting(0x20) gives 0x20, 0x21 and so on up to 0x3f.
ByteArray<32> counting(std::uint8_t first) {
  ByteArray<32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// Replaying recorded messages needs the same ephemeral keys on every run.
RandomSource fixed(std::uint8_t first) {
  // Each call starts again at first, so two draws from one source begin with the same bytes.
  return [first](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
  };
}

const crypto::Ed25519Key& host_key() {
  static const auto key = crypto::Ed25519Key::from_seed(counting(0x00));
  return key;
}
const crypto::Ed25519Key& device_key() {
  static const auto key = crypto::Ed25519Key::from_seed(counting(0x20));
  return key;
}

struct Recorded {
  Bytes init, reply, finish;
  Recorded() {
    // The seeds 0x40 and 0x60 must stay equal to those in BM_ClientSide and BM_HostSide, because
    // finish answers the reply that this exact pair produced.
    ClientHandshake client(device_key(), fixed(0x40));
    HandshakeState host(host_key(), fixed(0x60));
    init = *client.make_init();
    reply = *host.on_init(init);
    finish = client.on_reply(reply)->message;
  }
};
const Recorded& recorded() {
  // Built on the first call, which both replaying benchmarks make before their loop, so the
  // recording is not timed.
  static const Recorded r;
  return r;
}

void BM_FullHandshake(benchmark::State& state) {
  for (auto _ : state) {
    ClientHandshake client(device_key());
    HandshakeState host(host_key());
    auto init = client.make_init();
    auto reply = host.on_init(*init);
    auto finish = client.on_reply(*reply);
    auto session = host.on_finish(finish->message);
    // A failed handshake ends the program, so its shorter time can't pass for a result.
    if (!session) std::abort();
    benchmark::DoNotOptimize(session->th2);
  }
  // One item is one handshake, which makes the reported item rate handshakes per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullHandshake)->Unit(benchmark::kMicrosecond);

void BM_HostSide(benchmark::State& state) {
  const Recorded& r = recorded();
  for (auto _ : state) {
    HandshakeState host(host_key(), fixed(0x60));
    // The reply goes unused, but making it is part of the host's work and brings this new state to
    // the point where r.finish fits.
    auto reply = host.on_init(r.init);
    auto session = host.on_finish(r.finish);
    if (!session) std::abort();
    benchmark::DoNotOptimize(session->th2);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostSide)->Unit(benchmark::kMicrosecond);

void BM_ClientSide(benchmark::State& state) {
  const Recorded& r = recorded();
  for (auto _ : state) {
    ClientHandshake client(device_key(), fixed(0x40));
    // The bytes equal r.init and are dropped; the call stays because it is client work that comes
    // before on_reply.
    auto init = client.make_init();
    auto finish = client.on_reply(r.reply);
    if (!finish) std::abort();
    benchmark::DoNotOptimize(finish->message.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientSide)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
