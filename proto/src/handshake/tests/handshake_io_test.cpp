/*
 * Runs the socket handshake over real loopback TCP connections. LoopbackHost accepts one
 * connection on a second thread, because both ends block while waiting for each other, and hands
 * back the host's result when joined. The tests cover a full handshake with records sent both
 * ways, openings that the host must refuse without a reply, and a tampered reply that the client
 * must refuse.
 */
#include "handshake/handshake_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "frame/handshake_frame.h"
#include "frame/socket.h"
#include "handshake/handshake_state.h"
#include "test_support.h"

namespace pellux::proto {
namespace {

using testing::key_from;

// A loopback listener whose one accepted connection runs accept_handshake on a thread.
class LoopbackHost {
 public:
  // The key is captured by reference, so it must outlive the thread; the tests declare it before
  // the host. Port 0 lets the OS pick a free port, which connect() then asks the listener for.
  explicit LoopbackHost(const crypto::Ed25519Key& host_key) {
    net_init();
    auto listener = Listener::bind("127.0.0.1", 0);
    EXPECT_TRUE(listener.has_value()) << listener.error().text();
    if (!listener) return;
    listener_.emplace(std::move(*listener));
    // Started last, since the thread uses listener_ at once.
    thread_ = std::thread([this, &host_key] {
      auto accepted = listener_->accept();
      if (!accepted) return;
      result_.emplace(accept_handshake(accepted->first, host_key));
      // Returning closes the host's socket, as the connection thread does on failure.
    });
  }
  ~LoopbackHost() {
    // After join() the thread is no longer joinable and this does nothing. Otherwise it must be
    // joined here, as destroying a joinable std::thread ends the program.
    if (thread_.joinable()) thread_.join();
  }

  Socket connect() {
    if (!listener_) return Socket{};
    auto s = tcp_connect("127.0.0.1", listener_->port(), std::chrono::seconds(5));
    EXPECT_TRUE(s.has_value()) << s.error().text();
    return s ? std::move(*s) : Socket{};
  }

  // Call it once. Joining first guarantees that the host thread has finished writing result_
  // before it is read; the reference is valid as long as this object.
  std::expected<SecureSession, ProtoError>& join() {
    thread_.join();
    return *result_;
  }

 private:
  std::optional<Listener> listener_;
  std::optional<std::expected<SecureSession, ProtoError>> result_;
  std::thread thread_;
};

TEST(HandshakeIoTest, ClientAndHostAgreeOverTcp) {
  const auto host_key = key_from(0x00);
  const auto device_key = key_from(0x20);
  LoopbackHost host(host_key);
  Socket socket = host.connect();
  auto client = connect_handshake(socket, device_key);
  ASSERT_TRUE(client.has_value()) << client.error().text();
  // The client returns once its finish is written, so the host may still be checking it; the join
  // waits for that verdict.
  auto& session = host.join();
  ASSERT_TRUE(session.has_value()) << session.error().text();

  EXPECT_EQ(client->host_key, host_key.public_key());
  EXPECT_EQ(session->client_key, device_key.public_key());
  EXPECT_EQ(session->th2, client->session.th2);
  // Each record is sealed by one side and opened by the other, so differing keys or swapped
  // directions would show up here.
  auto up = client->session.send.seal(as_bytes("ping"));
  auto down = session->send.seal(as_bytes("pong"));
  ASSERT_TRUE(up && down);
  auto opened_up = session->receive.open(*up);
  auto opened_down = client->session.receive.open(*down);
  ASSERT_TRUE(opened_up && opened_down);
  EXPECT_EQ(as_text(*opened_up), "ping");
  EXPECT_EQ(as_text(*opened_down), "pong");
}

TEST(HandshakeIoTest, RefusedOpeningGetsNoReply) {
  struct Case {
    const char* name;
    std::function<void(Socket&)> send;
    ProtoError expected;
  };
  // Each case has one fault. The short init keeps the right magic, and the wrong magic comes with
  // the full 68 bytes. The third sends only a length field, 0x00000101 = 257, with no body, so the
  // host must refuse it from the length alone.
  const Case cases[] = {
      {"67-byte init",
       [](Socket& s) {
         Bytes init = to_bytes(kHandshakeMagic);
         init.resize(kInitSize - 1);
         ASSERT_TRUE(write_handshake_frame(s, init));
       },
       ProtoError::handshake("incompatible client")},
      {"wrong magic",
       [](Socket& s) {
         Bytes init = to_bytes("VCS1");
         init.resize(kInitSize);
         ASSERT_TRUE(write_handshake_frame(s, init));
       },
       ProtoError::handshake("incompatible client")},
      {"frame of 257 bytes",
       [](Socket& s) { ASSERT_TRUE(s.send_all(Bytes{0, 0, 1, 1})); },
       ProtoError::protocol("frame length 257")},
      {"silence, then end of stream", [](Socket& s) { s.close(); },
       ProtoError::closed()},
  };
  const auto host_key = key_from(0x00);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHost host(host_key);
    Socket socket = host.connect();
    c.send(socket);
    // The host thread has ended after this, so its socket is closed and the read below cannot wait
    // for more data.
    auto& session = host.join();
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), c.expected) << session.error().text();
    // The last case closed its own socket, which leaves nothing to read from.
    if (!socket.valid()) continue;
    // The host closed the connection without writing a byte.
    ByteArray<1> byte{};
    // Zero bytes means end of stream; any reply would have given 1.
    auto n = socket.recv_some(byte);
    ASSERT_TRUE(n.has_value()) << n.error().text();
    EXPECT_EQ(*n, 0u);
  }
}

TEST(HandshakeIoTest, ClientRefusesAForgedReply) {
  net_init();
  auto listener = Listener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  // A host that answers the init with a reply whose signature does not match.
  std::thread forger([&] {
    auto accepted = listener->accept();
    if (!accepted) return;
    auto init = read_handshake_frame(accepted->first);
    if (!init) return;
    const auto host_key = key_from(0x00);
    HandshakeState state(host_key);
    // The reply starts out valid. Its layout is 32 bytes of ephemeral key, 32 of host key and 64
    // of signature, so index 127 is the signature's last byte and flipping one bit there spoils
    // nothing else.
    auto reply = state.on_init(*init);
    if (!reply) return;
    (*reply)[127] ^= 1;
    (void)write_handshake_frame(accepted->first, *reply);
    ByteArray<1> byte{};
    (void)accepted->first.recv_some(byte);  // until the client hangs up
  });
  auto socket = tcp_connect("127.0.0.1", listener->port(), std::chrono::seconds(5));
  ASSERT_TRUE(socket);
  const auto device_key = key_from(0x20);
  auto client = connect_handshake(*socket, device_key);
  // Must come before the join: the forger waits in recv_some until this side closes, so joining
  // first would hang the test.
  socket->close();
  forger.join();
  // Checked only after the join, since a failed ASSERT leaves the test at once and would destroy a
  // thread that is still joinable.
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), ProtoError::handshake("host signature invalid"));
}

}  // namespace
}  // namespace pellux::proto
