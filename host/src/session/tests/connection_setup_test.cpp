#include "session/connection_setup.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "handshake/handshake_io.h"
#include "session/socket_options.h"
#include "session/tests/admission_test_support.h"

namespace pellux::host::session {
namespace {

using namespace std::chrono_literals;
using namespace admission_testing;

// What the session runner saw of the connection it was handed.
struct Handed {
  SessionPath path;
  proto::crypto::PublicKey client_key{};
  std::optional<KeepAliveState> keepalive;
  std::optional<SocketTimeouts> timeouts;
};

// The host side of one loopback connection running the connection setup on a thread of the
// test, with a runner that records what it was given instead of running a session.
class SetupTest : public ::testing::Test {
 protected:
  CapturedLog log_;
  TestHost host_;
  proto::Listener listener_ = loopback_listener();
  std::thread host_thread_;
  std::promise<std::optional<Handed>> handed_;
  std::future<std::optional<Handed>> handed_future_ = handed_.get_future();

  void TearDown() override {
    if (host_thread_.joinable()) host_thread_.join();
  }

  // Accepts one connection and runs the setup on it; the future gets the runner's view, or
  // nothing when the runner was never called.
  void start_host(std::string label, std::chrono::milliseconds limit) {
    host_thread_ = std::thread([this, label = std::move(label), limit] {
      auto accepted = listener_.accept();
      if (!accepted) {
        handed_.set_value(std::nullopt);
        return;
      }
      std::optional<Handed> seen;
      SetupOptions options;
      options.handshake_limit = limit;
      options.run = [&seen](std::shared_ptr<HostState>, proto::Socket socket, proto::SecureSession secure,
                            SessionPath path) {
        Handed h;
        h.path = std::move(path);
        h.client_key = secure.client_key;
        if (auto k = read_keepalive(socket)) h.keepalive = *k;
        if (auto t = read_timeouts(socket)) h.timeouts = *t;
        (void)socket.send_all(proto::to_bytes("session"));
        seen = std::move(h);
      };
      run_connection_setup(host_.state(), std::move(accepted->first), label, options);
      handed_.set_value(std::move(seen));
    });
  }

  // The setup has returned; what the runner saw.
  std::optional<Handed> finished() {
    EXPECT_EQ(handed_future_.wait_for(kReadGuard), std::future_status::ready);
    host_thread_.join();
    return handed_future_.get();
  }
};

TEST_F(SetupTest, ASilentClientIsClosedByTheHandshakeGuard) {
  start_host(kPathLabelDirect, 100ms);
  proto::Socket client = connect_to(listener_);
  EXPECT_TRUE(closed_without_data(client));  // the guard's shutdown, before this side did anything
  // Wine does not wake a receive blocked on a socket that another thread shuts down;
  // closing this end wakes it on every system.
  client.close();
  EXPECT_FALSE(finished().has_value());
  EXPECT_TRUE(log_.contains("handshake from 127.0.0.1 failed: io: timed out")) << log_.text();
  EXPECT_FALSE(log_.contains("secure session"));
}

TEST_F(SetupTest, AFailedHandshakeIsLoggedAndClosed) {
  start_host(kPathLabelDirect, kHandshakeLimit);
  proto::Socket client = connect_to(listener_);
  // A frame header announcing far more than a handshake message.
  ASSERT_TRUE(client.send_all(proto::Bytes{0x7f, 0xff, 0xff, 0xff}).has_value());
  EXPECT_TRUE(closed_without_data(client));
  EXPECT_FALSE(finished().has_value());
  EXPECT_TRUE(log_.contains("handshake from 127.0.0.1 failed: protocol: frame length 2147483647")) << log_.text();
}

TEST_F(SetupTest, ASuccessfulHandshakeReachesTheSessionWithItsOptionsSet) {
  // An hour's limit: the guard must be woken when the handshake ends, or the setup would
  // never return.
  start_host(kPathLabelDirect, 1h);
  proto::Socket client = connect_to(listener_);
  const auto device = proto::crypto::Ed25519Key::generate();
  auto result = proto::connect_handshake(client, device);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(read_some(client, 7), "session");

  const std::optional<Handed> handed = finished();
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(handed->path.label, kPathLabelDirect);
  EXPECT_EQ(handed->path.peer, "127.0.0.1");
  EXPECT_FALSE(handed->path.is_internet);  // loopback is Local
  // Loopback-bridged connections (a tunnel's, a direct peer's) have no LAN address to offer.
  EXPECT_FALSE(handed->path.lan_address.has_value());
  EXPECT_EQ(handed->client_key, device.public_key());
  ASSERT_TRUE(handed->keepalive.has_value());
  EXPECT_TRUE(handed->keepalive->enabled);
  if (const auto& timing = handed->keepalive->timing) {  // absent where the system cannot report it
    EXPECT_EQ(timing->idle, 60s);
    EXPECT_EQ(timing->interval, 10s);
    EXPECT_EQ(timing->count, 6);
  }
  ASSERT_TRUE(handed->timeouts.has_value());
  EXPECT_EQ(handed->timeouts->receive, 0ms);
  EXPECT_EQ(handed->timeouts->send, 0ms);
  EXPECT_TRUE(log_.contains("secure session with 127.0.0.1 (direct)")) << log_.text();

  // The socket is closed once the session has returned.
  EXPECT_EQ(read_some(client), "<eof>");
}

TEST_F(SetupTest, TheRelayLabelIsCarriedIntoTheSession) {
  start_host(kPathLabelRelay, 1h);
  proto::Socket client = connect_to(listener_);
  ASSERT_TRUE(proto::connect_handshake(client, proto::crypto::Ed25519Key::generate()).has_value());
  const std::optional<Handed> handed = finished();
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(handed->path.label, kPathLabelRelay);
  EXPECT_FALSE(handed->path.is_internet);
  EXPECT_TRUE(log_.contains("secure session with 127.0.0.1 (relay)")) << log_.text();
}

}  // namespace
}  // namespace pellux::host::session
