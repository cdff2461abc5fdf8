// The connection writer's end-to-end throughput over loopback TCP, side by side with a plain
// send loop that puts the same frame-sized buffers on the same kind of socket. The ratio
// writer / plain is the cost of queueing, sealing (AES-256-GCM) and framing.
//
//   bench_writer --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "crypto/record_cipher.h"
#include "frame/frame_sender.h"
#include "frame/socket.h"

using namespace pellux::proto;

namespace {

constexpr std::size_t kMessagesPerIteration = 256;

// A loopback connection whose receiving end is drained by a thread of its own.
class DrainedConnection {
 public:
  DrainedConnection() {
    net_init();
    auto listener = Listener::bind("127.0.0.1", 0);
    auto client = tcp_connect("127.0.0.1", listener->port(), std::chrono::seconds(5));
    auto accepted = listener->accept();
    sending_ = std::move(accepted->first);
    receiving_ = std::move(*client);
    // As on a session's connection: small frames go out at once instead of waiting for
    // the peer's delayed acknowledgement.
    (void)sending_.set_nodelay(true);
    drain_ = std::thread([this] {
      Bytes buf(1 << 20);
      for (;;) {
        auto n = receiving_.recv_some(buf);
        if (!n || *n == 0) return;
        std::uint64_t now = received_.fetch_add(*n) + *n;
        if (now >= target_.load()) {
          std::lock_guard lock(mutex_);
          arrived_.notify_all();
        }
      }
    });
  }
  ~DrainedConnection() {
    receiving_.shutdown_both();
    drain_.join();
  }
  Socket take_sending() { return std::move(sending_); }
  Socket& sending() { return sending_; }
  // Blocks (without spinning, which would take a processor from the threads measured)
  // until the receiving end has read `total` bytes in all.
  void wait_received(std::uint64_t total) {
    std::unique_lock lock(mutex_);
    target_.store(total);
    arrived_.wait(lock, [&] { return received_.load() >= total; });
  }

 private:
  Socket sending_;
  Socket receiving_;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> target_{UINT64_MAX};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::thread drain_;
};

ByteArray<32> key() {
  ByteArray<32> k{};
  k.fill(0x42);
  return k;
}

void BM_Writer(benchmark::State& state) {
  const auto payload_size = static_cast<std::size_t>(state.range(0));
  DrainedConnection conn;
  auto sender = start_writer(std::make_unique<SocketSink>(conn.take_sending()), RecordCipher(key()));
  const Bytes payload(payload_size, 0x5a);
  const std::uint64_t per_iteration =
      kMessagesPerIteration * (payload_size + FrameSender::kFrameOverhead);
  std::uint64_t total = 0;
  std::vector<Bytes> batch;
  for (auto _ : state) {
    // The payloads exist before the clock runs, as an encoder's output does: what is timed
    // is queueing, sealing, framing and sending (and freeing each payload once written).
    state.PauseTiming();
    batch.assign(kMessagesPerIteration, payload);
    state.ResumeTiming();
    for (Bytes& p : batch) sender->send(MessageKind::Video, std::move(p));
    total += per_iteration;
    conn.wait_received(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_PlainSend(benchmark::State& state) {
  const auto payload_size = static_cast<std::size_t>(state.range(0));
  DrainedConnection conn;
  const Bytes frame(payload_size + FrameSender::kFrameOverhead, 0x5a);
  const std::uint64_t per_iteration = kMessagesPerIteration * frame.size();
  std::uint64_t total = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kMessagesPerIteration; ++i) {
      if (!conn.sending().send_all(frame)) state.SkipWithError("send failed");
    }
    total += per_iteration;
    conn.wait_received(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

}  // namespace

// Sealing alone on one thread, for reading the two figures above.
void BM_SealInPlace(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  RecordCipher cipher(key());
  Bytes buf(size + 1 + RecordCipher::kTagSize, 0x5a);
  for (auto _ : state) {
    auto plain = std::span<std::uint8_t>(buf).first(size + 1);
    auto tag = std::span<std::uint8_t>(buf).subspan(size + 1).first<RecordCipher::kTagSize>();
    if (!cipher.seal_in_place(plain, tag)) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (size + 1)));
}

BENCHMARK(BM_Writer)->Arg(64 * 1024)->Arg(1024)->UseRealTime();
BENCHMARK(BM_PlainSend)->Arg(64 * 1024)->Arg(1024)->UseRealTime();
BENCHMARK(BM_SealInPlace)->Arg(64 * 1024)->Arg(1024);

BENCHMARK_MAIN();
