/*
 * Tests split, which turns a connected socket and a SecureSession into a reader and a sender, over
 * real loopback TCP. The sessions are built from fixed key seeds instead of a handshake. One test
 * runs traffic both ways at once and rebuilds every expected payload from the numbers inside it;
 * the others cover a peer that disappears and a socket that was never connected.
 */
#include "frame/split.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "frame_test_util.h"
#include "loopback.h"

namespace pellux::proto {
namespace {

using testing::cipher;
using testing::loopback_pair;
using testing::pattern;

// One seed per direction: what one end uses to send, the other must use to receive, so the two
// session() calls take them in opposite order.
constexpr std::uint8_t kClientToHost = 1;
constexpr std::uint8_t kHostToClient = 2;

SecureSession session(std::uint8_t send_key, std::uint8_t receive_key) {
  return SecureSession{{}, {}, cipher(send_key), cipher(receive_key)};
}

// Eight header bytes, then `extra` filler bytes seeded by the low byte of seq, so a receiver can
// rebuild the whole payload. numbered(2, 5, 3) is 11 bytes: 2 and 5 as big-endian words, then 109,
// 122, 135.
Bytes numbered(std::uint32_t thread, std::uint32_t seq, std::size_t extra) {
  Bytes p = pattern(8 + extra, static_cast<std::uint8_t>(seq));
  put_u32_be(p.data(), thread);
  put_u32_be(p.data() + 4, seq);
  return p;
}

// Both ends split over real TCP with matching cipher pairs; several host threads send
// while the client sends back, and each side reads what the other wrote.
TEST(Split, CarriesMessagesBothWaysKeepingEachThreadsOrder) {
  auto pair = loopback_pair();
  auto host = split(std::move(pair.server), session(kHostToClient, kClientToHost));
  ASSERT_TRUE(host.has_value()) << host.error().text();
  auto client = split(std::move(pair.client), session(kClientToHost, kHostToClient));
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_EQ(host->reader.max_body(), FrameReader::kDefaultMaxBody);

  constexpr std::uint32_t kThreads = 4;
  constexpr std::uint32_t kPerThread = 300;
  std::vector<std::thread> senders;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    senders.emplace_back([t, s = host->sender]() mutable {
      // Payloads run from 8 to 30,008 bytes as i % 7 goes from 0 to 6, so small and large frames
      // follow each other.
      for (std::uint32_t i = 0; i < kPerThread; ++i)
        s.send(MessageKind::Video, numbered(t, i, (i % 7) * 5000));
    });
  }
  constexpr std::uint32_t kBack = 200;
  std::thread back([s = client->sender]() mutable {
    for (std::uint32_t i = 0; i < kBack; ++i) s.send(MessageKind::Input, numbered(0, i, i));
  });

  std::vector<std::uint32_t> next(kThreads, 0);
  // All 1,200 host messages are read before any of the client's 200, which meanwhile wait in the
  // client's queue and the socket buffers.
  for (std::uint32_t n = 0; n < kThreads * kPerThread; ++n) {
    auto m = client->reader.read();
    ASSERT_TRUE(m.has_value()) << m.error().text();
    ASSERT_EQ(m->kind, MessageKind::Video);
    std::uint32_t t = get_u32_be(m->payload.data());
    ASSERT_LT(t, kThreads);
    std::uint32_t seq = get_u32_be(m->payload.data() + 4);
    ASSERT_EQ(seq, next[t]++);
    ASSERT_EQ(m->payload, numbered(t, seq, (seq % 7) * 5000));
  }
  for (std::uint32_t i = 0; i < kBack; ++i) {
    auto m = host->reader.read();
    ASSERT_TRUE(m.has_value()) << m.error().text();
    EXPECT_EQ(m->kind, MessageKind::Input);
    ASSERT_EQ(m->payload, numbered(0, i, i));
  }
  for (auto& t : senders) t.join();
  back.join();
  EXPECT_EQ(host->sender.queued_bytes(), 0u);
  EXPECT_FALSE(host->sender.is_closed());
}

TEST(Split, WriterFailsOnceThePeerHasGone) {
  auto pair = loopback_pair();
  auto host = split(std::move(pair.server), session(kHostToClient, kClientToHost));
  ASSERT_TRUE(host.has_value());
  pair.client.close();

  // Unread data at a closed peer makes it reset the connection, so a write fails soon.
  FrameSender& s = host->sender;
  while (!s.is_closed()) s.send(MessageKind::Video, pattern(64 * 1024));
  EXPECT_EQ(s.queued_bytes(), 0u);
  // A send after the close must return without queuing anything.
  s.send(MessageKind::Video, pattern(64 * 1024));
  EXPECT_EQ(s.queued_bytes(), 0u);

  // The writer shut the connection down, which ends the reader too.
  auto m = host->reader.read();
  ASSERT_FALSE(m.has_value());
}

TEST(Split, InvalidSocketFailsWithIo) {
  // A default-constructed Socket has no connection, so split itself must report the error.
  auto r = split(Socket(), session(kHostToClient, kClientToHost));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ProtoError::Kind::Io);
}

}  // namespace
}  // namespace pellux::proto
