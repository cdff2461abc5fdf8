/*
 * Runs FrameSender against an in-memory sink whose writes a test can hold back or make fail. Each
 * test builds a Writer, sends through its sender handles while the writer thread feeds
 * ScriptedSink, and follows progress through the SinkLog that both threads share. A run ends when
 * the last sender handle is gone or a write fails, and the test then waits on `ended`. The written
 * bytes are read back only after that wait, through a FrameReader whose cipher has the same key.
 */
#include "frame/frame_sender.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/thread_name.h"
#include "frame/byte_source.h"
#include "frame/frame_reader.h"
#include "frame_test_util.h"

namespace pellux::proto {
namespace {

using testing::cipher;
using testing::pattern;

constexpr std::uint8_t kKey = 9;

// What the writer thread did, shared between a ScriptedSink and the test.
struct SinkLog {
  // Guards the plain fields below. Once `ended` is ready the sink no longer touches them, so the
  // tests then read them without it.
  std::mutex mutex;
  // Signals both ways: the sink notifies when an attempt starts, the test when it raises `allowed`
  // or sets fail_waiting.
  std::condition_variable changed;
  Bytes written;
  std::size_t writes = 0;
  bool shut_down = false;
  std::string thread_name;
  // Writes past `allowed` wait until the test raises it or lets them fail.
  std::size_t allowed = SIZE_MAX;
  bool fail_waiting = false;
  // Fulfilled by the sink's destructor. A promise can be set only once, so one log serves one
  // sink.
  std::promise<void> destroyed;

  // Returns once the n-th write has begun, not finished: with `allowed` at 0, waiting for 1
  // returns while that write is still held.
  void wait_for_writes(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return writes >= n; });
  }
  // The flag stays set, so later writes past `allowed` fail at once too.
  void fail_blocked_writes() {
    std::lock_guard lock(mutex);
    fail_waiting = true;
    changed.notify_all();
  }
};

class ScriptedSink final : public ByteSink {
 public:
  explicit ScriptedSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
  ~ScriptedSink() override { log_->destroyed.set_value(); }
  std::expected<void, ProtoError> write_all(ByteView data) override {
    std::unique_lock lock(log_->mutex);
    log_->thread_name = current_thread_name();
    ++log_->writes;  // counts attempts, so a test can see the writer has taken a message
    log_->changed.notify_all();
    log_->changed.wait(lock, [&] { return log_->writes <= log_->allowed || log_->fail_waiting; });
    // Checked again because either condition can end the wait. With `allowed` at 1 the second
    // attempt has writes == 2, so fail_waiting alone makes it fail and nothing is appended.
    if (log_->writes > log_->allowed) return std::unexpected(ProtoError::io("Broken pipe"));
    append(log_->written, data);
    return {};
  }
  void shutdown() override {
    std::lock_guard lock(log_->mutex);
    log_->shut_down = true;
  }

 private:
  std::shared_ptr<SinkLog> log_;
};

// `log` and `ended` must stay declared before `sender`: members are initialised in that order, and
// the sender's initialiser uses the log.
struct Writer {
  std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
  std::future<void> ended = log->destroyed.get_future();
  FrameSender sender;

  explicit Writer(std::size_t allowed = SIZE_MAX)
      : sender([&] {
          // Set before the sink exists, so the first write already sees the limit and no lock is
          // needed.
          log->allowed = allowed;
          auto s = start_writer(std::make_unique<ScriptedSink>(log), cipher(kKey));
          EXPECT_TRUE(s.has_value());
          return std::move(*s);
        }()) {}

  // Reads back everything written with the matching receive cipher.
  std::vector<Message> written_messages() {
    FrameReader reader(std::make_unique<MemorySource>(log->written), cipher(kKey));
    std::vector<Message> out;
    for (;;) {
      auto m = reader.read();
      // Reading stops at the first error. "closed" is the one expected when the stored bytes run
      // out; another text would mean a frame that could not be read.
      if (!m) {
        EXPECT_EQ(m.error().text(), "closed");
        return out;
      }
      out.push_back(std::move(*m));
    }
  }
};

std::uint64_t cost(std::size_t payload) { return payload + FrameSender::kFrameOverhead; }

TEST(FrameSender, WritesEachMessageAsOneSealedFrameAndEndsWhenSendersAreGone) {
  Writer w;
  const std::size_t sizes[] = {0, 1, 300, 70'000};
  for (std::size_t n : sizes) w.sender.send(MessageKind::Video, pattern(n));
  w.sender.send(static_cast<MessageKind>(200), pattern(3));
  FrameSender copy = w.sender;
  w.sender = FrameSender(copy);  // copy-assigning must not count a sender twice or lose one
  { FrameSender gone = std::move(copy); }
  { FrameSender gone = std::move(w.sender); }
  w.ended.wait();  // the writer drained the queue, then ended and closed its sink

  std::size_t expected_bytes = 0;
  for (std::size_t n : sizes) expected_bytes += cost(n);
  expected_bytes += cost(3);
  EXPECT_EQ(w.log->written.size(), expected_bytes);
  // The first frame has an empty payload, so its length prefix counts the kind byte, no payload
  // and the 16 bytes sealing adds: 17.
  EXPECT_EQ(get_u32_be(w.log->written.data()), 1u + 0u + 16u);
  // Running out of senders is not a failure, so the sink is destroyed without a shutdown.
  EXPECT_FALSE(w.log->shut_down);
  EXPECT_EQ(w.log->thread_name, "vc-writer");

  auto msgs = w.written_messages();
  ASSERT_EQ(msgs.size(), std::size(sizes) + 1);
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_EQ(msgs[i].kind, MessageKind::Video);
    EXPECT_EQ(msgs[i].payload, pattern(sizes[i]));
  }
  EXPECT_EQ(msgs.back().kind, MessageKind::Unknown);
}

TEST(FrameSender, CountsQueuedWireBytesUntilWritten) {
  Writer w(/*allowed=*/0);  // the writer takes the first message and waits inside write
  w.sender.send(MessageKind::Ping, pattern(10));
  w.log->wait_for_writes(1);
  w.sender.send(MessageKind::Video, pattern(1000));
  w.sender.send(MessageKind::Audio, {});
  // The first message still counts although the writer has taken it, because its write has not
  // finished.
  EXPECT_EQ(w.sender.queued_bytes(), cost(10) + cost(1000) + cost(0));
  {
    // Changing the limit under the mutex keeps the sink from checking its condition just before
    // the change and then missing the notification.
    std::lock_guard lock(w.log->mutex);
    w.log->allowed = SIZE_MAX;
    w.log->changed.notify_all();
  }
  { FrameSender gone = std::move(w.sender); }
  w.ended.wait();
  EXPECT_EQ(w.written_messages().size(), 3u);
}

TEST(FrameSender, FailedWriteClosesDropsTheQueueAndReleasesBlockedSenders) {
  Writer w(/*allowed=*/1);
  FrameSender probe = w.sender;
  w.sender.send(MessageKind::Ping, pattern(5));  // written
  w.log->wait_for_writes(1);

  // One message inside the failing write, a full queue behind it, and one more sender
  // blocked on the full queue.
  const std::size_t kPayload = 100;
  const std::size_t total = 1 + FrameSender::kQueueCapacity + 1;
  std::thread producer([&, s = w.sender]() mutable {
    for (std::size_t i = 0; i < total; ++i) s.send(MessageKind::Video, pattern(kPayload));
  });
  // The second attempt starts only after the ping is written, so the count below holds the
  // producer's messages alone.
  w.log->wait_for_writes(2);
  while (probe.queued_bytes() < total * cost(kPayload)) std::this_thread::yield();
  // The blocked send is included: its bytes are counted before it finds room in the queue.
  EXPECT_EQ(probe.queued_bytes(), total * cost(kPayload));
  EXPECT_FALSE(probe.is_closed());

  w.log->fail_blocked_writes();
  producer.join();  // would hang if the blocked send were never released
  w.ended.wait();

  EXPECT_TRUE(probe.is_closed());
  EXPECT_EQ(probe.queued_bytes(), 0u);
  EXPECT_TRUE(w.log->shut_down);
  probe.send(MessageKind::Video, pattern(kPayload));  // returns at once, queues nothing
  EXPECT_EQ(probe.queued_bytes(), 0u);
  EXPECT_EQ(w.written_messages().size(), 1u);
}

// Each payload holds a thread number and a sequence number. Threads may interleave freely, so
// (0,0), (1,0), (0,1) passes, while (0,1) before (0,0) fails.
TEST(FrameSender, KeepsEachThreadsOrder) {
  Writer w;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, s = w.sender]() mutable {
      for (int i = 0; i < kPerThread; ++i) {
        Bytes p(8);
        put_u32_be(p.data(), static_cast<std::uint32_t>(t));
        put_u32_be(p.data() + 4, static_cast<std::uint32_t>(i));
        s.send(MessageKind::Input, std::move(p));
      }
    });
  }
  // After the joins the threads' sender copies are gone, so dropping w.sender removes the last
  // handle and lets the writer end.
  for (auto& t : threads) t.join();
  { FrameSender gone = std::move(w.sender); }
  w.ended.wait();

  std::vector<std::uint32_t> next(kThreads, 0);
  auto msgs = w.written_messages();
  ASSERT_EQ(msgs.size(), std::size_t{kThreads * kPerThread});
  for (const auto& m : msgs) {
    ASSERT_EQ(m.payload.size(), 8u);
    std::uint32_t t = get_u32_be(m.payload.data());
    ASSERT_LT(t, std::uint32_t{kThreads});
    EXPECT_EQ(get_u32_be(m.payload.data() + 4), next[t]++);
  }
}

}  // namespace
}  // namespace pellux::proto
