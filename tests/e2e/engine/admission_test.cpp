// Connection admission as a client meets it: the per-address rate window (20 connections a
// minute) and live limit (8 at a time), both refusing by closing without a byte. Clients on
// 127.0.0.1 and, to show the limits are per address, on 127.0.0.2.
#include "../loopback_source.h"
#include "engine_fixture.h"
#include "handshake/handshake_io.h"

namespace pellux::e2e {
namespace {

class Admission : public EngineTest {
 protected:
  // A connection that completes the handshake and gets a hello reply.
  std::unique_ptr<client::Connection> session(const Device& d) {
    auto c = connect(d);
    if (c) hello(*c);
    return c;
  }
  // True when a connection from `source` gets through the handshake.
  bool handshake_from(const std::string& source, const Device& d) {
    auto socket = connect_from(source, host().port());
    if (!socket) {
      ADD_FAILURE() << socket.error();
      return false;
    }
    return proto::connect_handshake(*socket, d.key).has_value();
  }
  bool sessions_are(int n) {
    return eventually("status", [n](const std::string& s) {
      return s.starts_with(fmt::format("ok sessions={} ", n));
    });
  }
};

TEST_F(Admission, The21stConnectionOfAMinuteIsClosedWithoutData) {
  start_host();
  Device d = new_device("busy");
  for (int i = 1; i <= 20; ++i) {
    auto c = session(d);
    ASSERT_TRUE(c) << "connection " << i;
    c->close();
    // One at a time, so the live limit of 8 never plays a part.
    ASSERT_TRUE(sessions_are(0)) << "connection " << i;
  }
  auto refused = connect_from("127.0.0.1", host().port());
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_EQ(first_answer(*refused, 10s), Silence::ClosedWithoutData);

  // Another address has a window of its own...
  EXPECT_TRUE(handshake_from("127.0.0.2", d));
  // ...and 60 s after its first connection this address is admitted again.
  ASSERT_TRUE(host().ask("advance 60").starts_with("ok"));
  EXPECT_TRUE(session(d));
}

TEST_F(Admission, TheNinthLiveConnectionOfAnAddressIsClosed) {
  start_host();
  Device d = new_device("many");
  std::vector<std::unique_ptr<client::Connection>> live;
  for (int i = 1; i <= 8; ++i) {
    live.push_back(session(d));
    ASSERT_TRUE(live.back()) << "connection " << i;
  }
  auto ninth = connect_from("127.0.0.1", host().port());
  ASSERT_TRUE(ninth.has_value()) << ninth.error();
  EXPECT_EQ(first_answer(*ninth, 10s), Silence::ClosedWithoutData);

  // The eight still work; another address is not held back by them.
  for (auto& c : live) EXPECT_TRUE(c->flush().has_value());
  auto other = connect_from("127.0.0.2", host().port());
  ASSERT_TRUE(other.has_value()) << other.error();
  auto handshake = proto::connect_handshake(*other, d.key);
  ASSERT_TRUE(handshake.has_value()) << handshake.error().text();

  // Once one of the eight has ended, its place is free again. Its count is given back just
  // after the session has gone, so a few tries are allowed (each counts in the rate window,
  // 20 a minute, which these stay under).
  live.back()->close();
  live.pop_back();
  ASSERT_TRUE(sessions_are(8));  // seven on 127.0.0.1 and the one on 127.0.0.2
  bool admitted = false;
  for (int attempt = 0; attempt < 5 && !admitted; ++attempt) {
    admitted = handshake_from("127.0.0.1", d);
    if (!admitted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(admitted);
}

}  // namespace
}  // namespace pellux::e2e
