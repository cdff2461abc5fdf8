// The client library against host sides over real loopback TCP: the in-process
// LoopbackHost that selftest uses, and small scripted hosts for the failure paths.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands.h"
#include "connection.h"
#include "frame/socket.h"
#include "frame/split.h"
#include "handshake/digits.h"
#include "handshake/handshake_io.h"
#include "loopback_host.h"
#include "msg/codec.h"

namespace pellux::client {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<LoopbackHost> start_host() {
  auto host = LoopbackHost::start("e2e-host");
  EXPECT_TRUE(host.has_value()) << host.error();
  return host ? std::move(*host) : nullptr;
}

std::unique_ptr<Connection> connect_to(std::uint16_t port, const proto::crypto::Ed25519Key& key,
                                       Timeouts timeouts = {}) {
  auto c = connect(Endpoint{"127.0.0.1", port}, key, timeouts);
  EXPECT_TRUE(c.has_value()) << c.error();
  return c ? std::move(*c) : nullptr;
}

// A host that accepts one connection on 127.0.0.1 and hands its socket to `serve` on a
// thread of its own; joined when the object ends.
class ScriptedHost {
 public:
  explicit ScriptedHost(std::function<void(proto::Socket)> serve) {
    proto::net_init();
    auto listener = proto::Listener::bind("127.0.0.1", 0);
    EXPECT_TRUE(listener.has_value()) << listener.error().text();
    listener_ = std::move(*listener);
    thread_ = std::thread([this, serve = std::move(serve)] {
      auto accepted = listener_.accept();
      if (accepted) serve(std::move(accepted->first));
    });
  }
  ~ScriptedHost() {
    // Wakes an accept that never got its client (a test that failed early).
    listener_.socket().shutdown_both();
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }

 private:
  proto::Listener listener_;
  std::thread thread_;
};

// Reads until the peer goes away: a host that holds the connection without answering.
void drain(proto::Socket& socket) {
  std::uint8_t buffer[512];
  for (;;) {
    auto n = socket.recv_some(buffer);
    if (!n || *n == 0) return;
  }
}

TEST(ClientSession, HandshakeGivesBothSidesTheSameSessionAndKeys) {
  auto host = start_host();
  ASSERT_TRUE(host);
  auto device = proto::crypto::Ed25519Key::generate();
  auto connection = connect_to(host->port(), device);
  ASSERT_TRUE(connection);
  // The host records the session after its handshake; a hello round trip orders that
  // before the checks below.
  ASSERT_TRUE(connection->hello({"phone", "pellux-client", 2}).has_value());

  auto sessions = host->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(connection->sas(), sessions[0].sas);
  EXPECT_EQ(connection->sas(), proto::sas_digits(connection->th2()));
  EXPECT_EQ(sessions[0].client_key, device.public_key());
  EXPECT_EQ(connection->host_key(), host->host_key());
  EXPECT_EQ(connection->host_id(), host->hello().host_id);
  EXPECT_TRUE(host->errors().empty());
}

TEST(ClientSession, HelloAndFullSizePingGoThroughBothWriters) {
  auto host = start_host();
  ASSERT_TRUE(host);
  auto device = proto::crypto::Ed25519Key::generate();
  auto connection = connect_to(host->port(), device);
  ASSERT_TRUE(connection);

  auto hello = connection->hello({"phone", "pellux-client", 2});
  ASSERT_TRUE(hello.has_value()) << hello.error();
  EXPECT_EQ(*hello, host->hello());
  EXPECT_EQ(hello->os, "Linux");
  EXPECT_FALSE(hello->authorized);
  EXPECT_EQ(hello->protocol_version, 2);

  proto::Bytes payload(kMaxPingSize);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  auto rtt = connection->ping(payload);
  ASSERT_TRUE(rtt.has_value()) << rtt.error();

  auto too_long = connection->ping(proto::Bytes(kMaxPingSize + 1));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), "a ping carries at most 256 bytes");
}

TEST(ClientSession, MessagesOfTwoSendingThreadsKeepTheirOrder) {
  auto host = start_host();
  ASSERT_TRUE(host);
  auto device = proto::crypto::Ed25519Key::generate();
  auto connection = connect_to(host->port(), device);
  ASSERT_TRUE(connection);

  constexpr int kPerThread = 300;
  auto sender_loop = [](proto::FrameSender sender, char tag) {
    for (int i = 0; i < kPerThread; ++i) {
      std::string text = tag + std::to_string(i);
      sender.send(proto::MessageKind::Ping, proto::to_bytes(text));
    }
  };
  std::thread a(sender_loop, connection->sender(), 'A');
  std::thread b(sender_loop, connection->sender(), 'B');

  // The host echoes in the order it read, so each thread's pongs come back in its order.
  int next_a = 0, next_b = 0;
  for (int i = 0; i < 2 * kPerThread; ++i) {
    auto pong = connection->wait_for(proto::MessageKind::Pong, 10s);
    ASSERT_TRUE(pong.has_value()) << pong.error();
    std::string text(proto::as_text(pong->payload));
    ASSERT_FALSE(text.empty());
    int& next = text[0] == 'A' ? next_a : next_b;
    EXPECT_EQ(text.substr(1), std::to_string(next)) << text;
    ++next;
  }
  a.join();
  b.join();
  EXPECT_EQ(next_a, kPerThread);
  EXPECT_EQ(next_b, kPerThread);
  EXPECT_EQ(connection->dropped_messages(), 0u);
}

TEST(ClientSession, HostClosingRightAfterAcceptIsAHandshakeError) {
  ScriptedHost host([](proto::Socket socket) { socket.close(); });
  auto device = proto::crypto::Ed25519Key::generate();
  auto c = connect(Endpoint{"127.0.0.1", host.port()}, device, {});
  ASSERT_FALSE(c.has_value());
  // End of stream, or a reset when the init arrived after the close: either way it is the
  // handshake that failed, with the frame layer's text.
  const std::string& e = c.error();
  EXPECT_TRUE(e == "handshake failed: closed" || e.starts_with("handshake failed: io: ")) << e;
}

TEST(ClientSession, SilentHostRunsIntoTheHandshakeTimeOut) {
  ScriptedHost host([](proto::Socket socket) { drain(socket); });
  auto device = proto::crypto::Ed25519Key::generate();
  auto c = connect(Endpoint{"127.0.0.1", host.port()}, device,
                   Timeouts{.connect = 5s, .reply = 200ms});
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "handshake failed: no reply from host within 0.2 s");
}

TEST(ClientSession, RefusedConnectionNamesTheAddress) {
  std::uint16_t port = 0;
  {
    auto listener = proto::Listener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener.has_value());
    port = listener->port();
  }  // closed again: nothing listens on the port now
  auto device = proto::crypto::Ed25519Key::generate();
  auto c = connect(Endpoint{"127.0.0.1", port}, device, {});
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), fmt::format("cannot connect to 127.0.0.1:{}: io: Connection refused", port));
}

// A host that answers each message of the client with the messages `script` returns.
void serve_secure(proto::Socket socket, const proto::crypto::Ed25519Key& key,
                  const std::function<void(const proto::Message&, proto::FrameSender&)>& script) {
  auto session = proto::accept_handshake(socket, key);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  auto halves = proto::split(std::move(socket), std::move(*session));
  ASSERT_TRUE(halves.has_value()) << halves.error().text();
  for (;;) {
    auto m = halves->reader.read();
    if (!m) return;
    script(*m, halves->sender);
  }
}

TEST(ClientSession, RepliesAreFoundBehindOtherMessagesWhichStayQueued) {
  auto key = proto::crypto::Ed25519Key::generate();
  proto::HostHello hello{.name = "scripted", .host_id = proto::fingerprint_digits(key.public_key()),
                         .os = "Linux"};
  ScriptedHost host([&](proto::Socket socket) {
    serve_secure(std::move(socket), key, [&](const proto::Message& m, proto::FrameSender& out) {
      if (m.kind != proto::MessageKind::Hello) return;
      out.send(static_cast<proto::MessageKind>(200), proto::to_bytes("from a newer host"));
      out.send(proto::MessageKind::Status, proto::to_bytes(R"({"ok":true})"));
      out.send(proto::MessageKind::HelloReply, proto::to_bytes(proto::to_json(hello)));
    });
  });
  auto device = proto::crypto::Ed25519Key::generate();
  auto connection = connect_to(host.port(), device);
  ASSERT_TRUE(connection);

  auto reply = connection->hello({"phone", "pellux-client", 2});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, hello);
  // The messages the hello skipped are still there, in order, unknown kinds as kind 0.
  auto unknown = connection->wait_for(proto::MessageKind::Unknown, 1s);
  ASSERT_TRUE(unknown.has_value()) << unknown.error();
  EXPECT_EQ(proto::as_text(unknown->payload), "from a newer host");
  auto status = connection->wait_for(proto::MessageKind::Status, 1s);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(proto::as_text(status->payload), R"({"ok":true})");
  connection->close();
}

TEST(ClientSession, FullInboxDropsTheOldestMessagesAndCountsThem) {
  constexpr int kUnread = static_cast<int>(Connection::kInboxCapacity) + 4;
  auto key = proto::crypto::Ed25519Key::generate();
  proto::HostHello hello{.name = "chatty", .host_id = proto::fingerprint_digits(key.public_key()),
                         .os = "Linux"};
  ScriptedHost host([&](proto::Socket socket) {
    serve_secure(std::move(socket), key, [&](const proto::Message& m, proto::FrameSender& out) {
      if (m.kind != proto::MessageKind::Hello) return;
      for (int i = 0; i < kUnread; ++i) {
        out.send(proto::MessageKind::Status, proto::to_bytes(std::to_string(i)));
      }
      out.send(proto::MessageKind::HelloReply, proto::to_bytes(proto::to_json(hello)));
    });
  });
  auto device = proto::crypto::Ed25519Key::generate();
  auto connection = connect_to(host.port(), device);
  ASSERT_TRUE(connection);

  // Nobody reads the statuses: the reply, arriving last, is still found.
  auto reply = connection->hello({"phone", "pellux-client", 2});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(connection->dropped_messages(), 5u);
  auto oldest = connection->wait_for(proto::MessageKind::Status, 1s);
  ASSERT_TRUE(oldest.has_value()) << oldest.error();
  EXPECT_EQ(proto::as_text(oldest->payload), "5");
  connection->close();
}

TEST(ClientSession, ErrorReplyEndsTheWait) {
  auto key = proto::crypto::Ed25519Key::generate();
  ScriptedHost host([&](proto::Socket socket) {
    serve_secure(std::move(socket), key, [](const proto::Message& m, proto::FrameSender& out) {
      if (m.kind != proto::MessageKind::Hello) return;
      out.send(proto::MessageKind::Error,
               proto::to_bytes(R"({"message":"Screen capture failed","code":"capture_failed"})"));
    });
  });
  auto device = proto::crypto::Ed25519Key::generate();
  auto connection = connect_to(host.port(), device);
  ASSERT_TRUE(connection);
  auto reply = connection->hello({"phone", "pellux-client", 2});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "host error: Screen capture failed (capture_failed)");
  connection->close();
}

TEST(ClientSession, HostGoingAwayEndsTheWait) {
  auto host = start_host();
  ASSERT_TRUE(host);
  auto device = proto::crypto::Ed25519Key::generate();
  auto connection = connect_to(host->port(), device);
  ASSERT_TRUE(connection);
  host->stop();  // shuts the open connection down from the host's side

  auto reply = connection->ping(proto::to_bytes("anyone there?"));
  ASSERT_FALSE(reply.has_value());
  // End of stream, unless the ping's reset overtook it.
  const std::string& e = reply.error();
  EXPECT_TRUE(e == "host closed the connection" || e.starts_with("connection to host failed: io: "))
      << e;
}

TEST(ClientSession, HelloWarnsWhenTheClaimedHostIdIsNotTheKeys) {
  auto key = proto::crypto::Ed25519Key::generate();
  proto::HostHello hello{.name = "impostor", .host_id = "0000 0000 0000", .os = "Linux"};
  ScriptedHost host([&](proto::Socket socket) {
    serve_secure(std::move(socket), key, [&](const proto::Message& m, proto::FrameSender& out) {
      if (m.kind == proto::MessageKind::Hello) {
        out.send(proto::MessageKind::HelloReply, proto::to_bytes(proto::to_json(hello)));
      }
    });
  });
  auto device = proto::crypto::Ed25519Key::generate();
  std::ostringstream out, err;
  auto outcome = run_hello(Endpoint{"127.0.0.1", host.port()}, device, "phone", {}, out, err);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const std::string real_id = proto::fingerprint_digits(key.public_key());
  EXPECT_FALSE(outcome->host_id_matches);
  EXPECT_EQ(outcome->computed_host_id, real_id);
  EXPECT_NE(out.str().find("Host ID computed from the host key: " + real_id + " (DOES NOT MATCH)"),
            std::string::npos)
      << out.str();
  EXPECT_TRUE(err.str().starts_with("pellux-client: WARNING: the host calls itself 0000 0000 "
                                    "0000 but its key gives the host ID " + real_id))
      << err.str();
}

}  // namespace
}  // namespace pellux::client
