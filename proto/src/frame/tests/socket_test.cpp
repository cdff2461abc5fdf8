/*
 * Runs Socket and Listener against the system's real network stack on the local machine. Tests of
 * a live connection start from loopback_pair, while those that bind their own listeners call
 * net_init first. Together they pin down how failures surface, as Io errors with a readable text,
 * and how two handles to one connection affect each other.
 */
#include "frame/socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include <thread>

#include "frame_test_util.h"
#include "loopback.h"

namespace pellux::proto {
namespace {

using testing::loopback_pair;
using testing::pattern;

// One recv_some may return only part of the data, hence the loop. An error or end of stream
// records a test failure and stops; the result still has n bytes, with zeros after what arrived.
Bytes recv_exactly(Socket& s, std::size_t n) {
  Bytes out(n);
  std::size_t got = 0;
  while (got < n) {
    auto r = s.recv_some(std::span(out).subspan(got));
    EXPECT_TRUE(r.has_value() && *r > 0);
    if (!r || *r == 0) break;
    got += *r;
  }
  return out;
}

TEST(Socket, AcceptReportsThePeerAddress) {
  auto pair = loopback_pair();
  EXPECT_EQ(pair.peer_address, "127.0.0.1");
}

TEST(Socket, ConnectToAClosedPortGivesTheSystemText) {
  net_init();
  std::uint16_t port = 0;
  {
    auto l = Listener::bind("127.0.0.1", 0);
    ASSERT_TRUE(l.has_value());
    port = l->port();
  }  // nobody listens there any more
  auto s = tcp_connect("127.0.0.1", port, std::chrono::seconds(5));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind(), ProtoError::Kind::Io);
  EXPECT_THAT(s.error().text(), ::testing::StartsWith("io: "));
  EXPECT_THAT(s.error().text(), ::testing::HasSubstr("refused"));
}

TEST(Socket, ReceiveTimeoutIsTimedOut) {
  auto pair = loopback_pair();
  // Nothing is ever sent to this socket, so only the timeout can end the receive.
  ASSERT_TRUE(pair.server.set_recv_timeout(std::chrono::milliseconds(20)).has_value());
  std::uint8_t b[1];
  auto r = pair.server.recv_some(b);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "io: timed out");
}

TEST(Socket, DuplicateOutlivesTheOriginalHandle) {
  auto pair = loopback_pair();
  auto dup = pair.server.duplicate();
  ASSERT_TRUE(dup.has_value()) << dup.error().text();
  // Closing one handle must not end the connection while the duplicate still holds it.
  pair.server.close();
  ASSERT_TRUE(dup->send_all(pattern(1000)).has_value());
  EXPECT_EQ(recv_exactly(pair.client, 1000), pattern(1000));
}

TEST(Socket, ShutdownThroughOneHandleWakesAReceiveOnTheOther) {
  auto pair = loopback_pair();
  auto dup = pair.server.duplicate();
  ASSERT_TRUE(dup.has_value());
  std::thread reader([&] {
    std::uint8_t b[16];
    auto r = pair.server.recv_some(b);
    // End of stream, or an error on systems that report the shutdown that way.
    EXPECT_TRUE(!r.has_value() || *r == 0);
  });
  // The reader may not have reached recv_some yet; that is fine, since a receive started after the
  // shutdown ends at once as well.
  dup->shutdown_both();
  reader.join();
}

TEST(Socket, SendAllAfterThePeerHasGoneFailsWithoutKillingTheProcess) {
  auto pair = loopback_pair();
  pair.client.close();
  Bytes chunk = pattern(64 * 1024);
  std::expected<void, ProtoError> r;
  // Early sends can succeed, because the system buffers data before it learns that the peer is
  // gone. The loop stops at the first failure or after 1000 chunks, 62.5 MiB.
  for (int i = 0; i < 1000 && r.has_value(); ++i) r = pair.server.send_all(chunk);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ProtoError::Kind::Io);
}

TEST(Socket, Ipv4AndIpv6ListenersShareAPort) {
  net_init();
  // The port the system picks for "::" is free for IPv6 only; while other tests run, some
  // IPv4 socket may hold the same number, so a few fresh picks are allowed.
  std::optional<Listener> v6;
  // Starts as an error so that the loop runs; the first successful IPv4 bind ends it.
  std::expected<Listener, ProtoError> v4 = std::unexpected(ProtoError::closed());
  for (int attempt = 0; attempt < 20 && !v4; ++attempt) {
    auto bound = Listener::bind("::", 0);
    if (!bound) GTEST_SKIP() << "no IPv6 here: " << bound.error().text();
    // Held outside the loop body so that the IPv6 listener still occupies the port while the IPv4
    // bind is tried and during the connection below.
    v6 = std::move(*bound);
    v4 = Listener::bind("0.0.0.0", v6->port());
  }
  ASSERT_TRUE(v4.has_value()) << v4.error().text();
  auto c = tcp_connect("127.0.0.1", v4->port(), std::chrono::seconds(5));
  ASSERT_TRUE(c.has_value());
  auto a = v4->accept();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->second, "127.0.0.1");
}

TEST(Socket, BindingAPortInUseFails) {
  net_init();
  auto first = Listener::bind("127.0.0.1", 0);
  ASSERT_TRUE(first.has_value());
  // `first` is still open here, which is what keeps the port in use.
  auto second = Listener::bind("127.0.0.1", first->port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), ProtoError::Kind::Io);
}

}  // namespace
}  // namespace pellux::proto
