/*
 * Sets options on a connected loopback socket pair and reads them back, so the tests see what the
 * operating system really holds. The address helpers are also tried on a socket that was never
 * opened, where they must return no value.
 */
#include "session/socket_options.h"

#include <gtest/gtest.h>

#include "session/tests/admission_test_support.h"

namespace pellux::host::session {
namespace {

using namespace std::chrono_literals;
using namespace admission_testing;

TEST(SocketOptions, KeepAliveTimingReadsBackAsSet) {
  SocketPair pair = socket_pair();
  // The second timing uses three different numbers, so swapped fields would show, and it must
  // replace the first on the same socket.
  const KeepAlive timings[] = {kSessionKeepAlive, KeepAlive{std::chrono::seconds(75), std::chrono::seconds(3), 2}};
  for (const KeepAlive& timing : timings) {
    ASSERT_TRUE(set_keepalive(pair.server, timing).has_value());
    auto state = read_keepalive(pair.server);
    ASSERT_TRUE(state.has_value()) << state.error().text();
    EXPECT_TRUE(state->enabled);
    // Leaves the whole test on the first round, but only after the enabled flag was checked.
    if (!state->timing) GTEST_SKIP() << "this system does not report the keep-alive timing";
    EXPECT_EQ(state->timing->idle, timing.idle);
    EXPECT_EQ(state->timing->interval, timing.interval);
    EXPECT_EQ(state->timing->count, timing.count);
  }
}

TEST(SocketOptions, ClearTimeoutsRemovesBoth) {
  SocketPair pair = socket_pair();
  ASSERT_TRUE(pair.server.set_recv_timeout(15s).has_value());  // as the handshake leaves it on failure
  auto before = read_timeouts(pair.server);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->receive, 15s);
  ASSERT_TRUE(clear_timeouts(pair.server).has_value());
  auto after = read_timeouts(pair.server);
  ASSERT_TRUE(after.has_value());
  // A zero timeout means that calls block without limit.
  EXPECT_EQ(after->receive, 0ms);
  EXPECT_EQ(after->send, 0ms);
}

TEST(SocketOptions, PeerAddressOfBothEnds) {
  SocketPair pair = socket_pair();
  EXPECT_EQ(peer_address_text(pair.server).value_or("?"), "127.0.0.1");
  EXPECT_EQ(peer_address_text(pair.client).value_or("?"), "127.0.0.1");
  EXPECT_FALSE(peer_address_text(proto::Socket()).has_value());
  EXPECT_EQ(local_address_text(pair.server).value_or("?"), "127.0.0.1");
  EXPECT_FALSE(local_address_text(proto::Socket()).has_value());
}

}  // namespace
}  // namespace pellux::host::session
