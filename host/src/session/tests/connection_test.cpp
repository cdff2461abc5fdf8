#include "session/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "common/encoding.h"
#include "frame/split.h"
#include "handshake/handshake_io.h"
#include "msg/codec.h"
#include "store/tests/test_support.h"
#include "support/fake_platform.h"

namespace pellux::host::session {
namespace {

using namespace std::chrono_literals;
using proto::MessageKind;
using store::testing::FakeProtection;
using store::testing::TempFolder;

constexpr std::int64_t kNow = 1'700'000'000;

store::HostKey test_host_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  return store::HostKey::from_seed(seed);
}

// A host state around the fake platform, a listener on the loopback address and the
// connection handler running on a thread of the test, as an accept thread would run it.
class ConnectionTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  FakeProtection fake_;
  proto::crypto::Ed25519Key device_ = proto::crypto::Ed25519Key::generate();
  std::string device_id_ = proto::hex_lower(device_.public_key());
  std::shared_ptr<test_support::FakePlatform> platform_ =
      std::make_shared<test_support::FakePlatform>();
  std::shared_ptr<HostState> state_;
  std::optional<proto::Listener> listener_;
  std::thread server_;
  std::promise<void> served_;
  std::future<void> served_future_ = served_.get_future();

  void SetUp() override {
    platform_->set_os_name("TestOS");
    platform_->set_computer_name("Desk");
    platform_->set_adapters({{{platform::RecordedOutput{true, {0, 0, 1920, 1080}, 60.0}}}});
    auto listener = proto::Listener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener.has_value());
    listener_ = std::move(*listener);
  }
  void TearDown() override {
    if (server_.joinable()) server_.join();
  }

  void start_host(std::vector<store::TrustedClient> trusted = {}) {
    store::Settings settings;
    settings.trusted = std::move(trusted);
    auto store = std::make_shared<store::SettingsStore>(
        folder_.path(), settings, [] { return kNow; }, fake_.protection());
    state_ = std::make_shared<HostState>(store, "1111 2222 3333", platform_, test_host_key(), 47800);
    server_ = std::thread([this] {
      auto accepted = listener_->accept();
      if (accepted) serve_connection(state_, std::move(accepted->first), accepted->second);
      served_.set_value();
    });
  }
  // Whether serve_connection has returned; waits at most a guard time so a fault fails.
  bool served() { return served_future_.wait_for(30s) == std::future_status::ready; }

  struct Client {
    proto::FrameReader reader;
    proto::FrameSender sender;
  };
  Client connect() {
    auto socket = proto::tcp_connect("127.0.0.1", listener_->port(), 10s);
    EXPECT_TRUE(socket.has_value());
    auto result = proto::connect_handshake(*socket, device_);
    EXPECT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->host_key, state_->identity_key.public_key());
    EXPECT_TRUE(socket->set_recv_timeout(10s).has_value());  // a silent host fails the test
    auto halves = proto::split(std::move(*socket), std::move(result->session));
    EXPECT_TRUE(halves.has_value());
    return Client{std::move(halves->reader), std::move(halves->sender)};
  }
  static proto::HostHello hello(Client& c, std::string_view payload =
                                               R"({"deviceName":"Phone","model":"iPhone","protocolVersion":2})") {
    c.sender.send(MessageKind::Hello, proto::to_bytes(payload));
    auto reply = c.reader.read();
    EXPECT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->kind, MessageKind::HelloReply);
    auto parsed = proto::parse<proto::HostHello>(proto::ByteView(reply->payload));
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return *parsed;
  }
};

TEST_F(ConnectionTest, UnknownDeviceGetsTheHostHelloOfAnUnpairedDevice) {
  start_host();
  Client c = connect();
  const proto::HostHello h = hello(c);
  proto::HostHello expected;
  expected.name = "Desk";
  expected.host_id = "1111 2222 3333";
  expected.os = "TestOS";
  expected.authorized = false;
  expected.protocol_version = 2;
  EXPECT_EQ(h, expected);
  EXPECT_EQ(state_->sessions.size(), 1u);
  EXPECT_FALSE(state_->sessions.is_authorized(1));
}

TEST_F(ConnectionTest, TrustedDeviceIsAuthorizedAndSeesTheDisplays) {
  start_host({{device_id_, "Phone", std::nullopt}});
  Client c = connect();
  const proto::HostHello h = hello(c);
  EXPECT_TRUE(h.authorized);
  EXPECT_EQ(h.displays, platform_->list_displays());
  ASSERT_EQ(h.displays.size(), 1u);
  EXPECT_TRUE(state_->sessions.is_authorized(1));
}

TEST_F(ConnectionTest, ExpiredGrantIsNotAuthorized) {
  start_host({{device_id_, "Helper", kNow}});
  Client c = connect();
  const proto::HostHello h = hello(c);
  EXPECT_FALSE(h.authorized);
  EXPECT_TRUE(h.displays.empty());
}

TEST_F(ConnectionTest, HelloThatDoesNotParseIsStillAnswered) {
  start_host({{device_id_, "Phone", std::nullopt}});
  Client c = connect();
  // The session state stays as it was: not authorized, although the device is trusted.
  EXPECT_FALSE(hello(c, "not json").authorized);
  EXPECT_TRUE(hello(c).authorized);
}

TEST_F(ConnectionTest, PingsOfAtMost256BytesAreEchoedAndOtherKindsIgnored) {
  start_host();
  Client c = connect();
  proto::Bytes full(256);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i);
  c.sender.send(MessageKind::Ping, full);
  auto pong = c.reader.read();
  ASSERT_TRUE(pong.has_value()) << pong.error().text();
  EXPECT_EQ(pong->kind, MessageKind::Pong);
  EXPECT_EQ(pong->payload, full);

  // Neither a 257-byte ping nor a stream request gets an answer: the next frame to arrive
  // is the pong of the ping sent after them.
  c.sender.send(MessageKind::Ping, proto::Bytes(257, 1));
  c.sender.send(MessageKind::StartStream, proto::to_bytes("{}"));
  c.sender.send(MessageKind::Ping, proto::Bytes{42});
  pong = c.reader.read();
  ASSERT_TRUE(pong.has_value()) << pong.error().text();
  EXPECT_EQ(pong->kind, MessageKind::Pong);
  EXPECT_EQ(pong->payload, proto::Bytes{42});
}

// A frame above the unauthorized maximum (16,448 bytes) ends an unpaired session; an
// authorized one reads frames up to 64 MiB and ignores this one.
class LargeFrameTest : public ConnectionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LargeFrameTest, EndsOnlyAnUnpairedSession) {
  const bool trusted = GetParam();
  start_host(trusted ? std::vector<store::TrustedClient>{{device_id_, "Phone", std::nullopt}}
                     : std::vector<store::TrustedClient>{});
  Client c = connect();
  EXPECT_EQ(hello(c).authorized, trusted);
  c.sender.send(MessageKind::Ping, proto::Bytes(20'000, 0));  // too big for a pong anyway
  c.sender.send(MessageKind::Ping, proto::Bytes{1});
  auto next = c.reader.read();
  EXPECT_EQ(next.has_value(), trusted);
  if (!trusted) {
    EXPECT_TRUE(served());
    EXPECT_EQ(state_->sessions.size(), 0u);
  }
  c.reader.source().interrupt();
}

INSTANTIATE_TEST_SUITE_P(Authorization, LargeFrameTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Trusted" : "Unknown"; });

TEST_F(ConnectionTest, RevocationShutsTheSessionDownFromOutside) {
  start_host({{device_id_, "Phone", std::nullopt}});
  Client c = connect();
  ASSERT_TRUE(hello(c).authorized);
  EXPECT_EQ(state_->sessions.shut_down_client(device_id_), 1u);
  EXPECT_FALSE(c.reader.read().has_value());  // the device sees its connection end
  // and closes its side, as a device does. Linux wakes the host's pending read at the
  // shutdown already; Windows sockets (under Wine at least) only once the peer closes.
  c.reader.source().interrupt();
  EXPECT_TRUE(served());
  EXPECT_EQ(state_->sessions.size(), 0u);
}

TEST_F(ConnectionTest, FailedHandshakeRegistersNoSession) {
  start_host();
  auto socket = proto::tcp_connect("127.0.0.1", listener_->port(), 10s);
  ASSERT_TRUE(socket.has_value());
  ASSERT_TRUE(socket->send_all(proto::to_bytes(std::string(100, 'x'))).has_value());
  socket->shutdown_both();
  EXPECT_TRUE(served());
  EXPECT_EQ(state_->sessions.size(), 0u);
}

}  // namespace
}  // namespace pellux::host::session
