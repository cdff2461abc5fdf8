#include "session/relay_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "handshake/handshake_io.h"
#include "session/tests/admission_test_support.h"

namespace pellux::host::session {
namespace {

using namespace std::chrono_literals;
using namespace admission_testing;

constexpr std::string_view kRequest = R"({"role":"host-data","session":"s-42"})";

// A relay on the loopback address that takes one data connection, reads its request line
// and then lets `serve` answer on that connection.
class FakeRelay {
 public:
  // The thread uses this object's members, so it starts in the constructor body, when all of them
  // are initialized, and the destructor joins it before they go.
  explicit FakeRelay(std::function<void(proto::Socket&)> serve) {
    thread_ = std::thread([this, serve = std::move(serve)] {
      auto accepted = listener_.accept();
      // Set even when accept failed, since join() only needs to know that the thread no longer
      // waits there.
      accepted_ = true;
      if (!accepted) return;
      proto::Socket& socket = accepted->first;
      (void)socket.set_recv_timeout(kReadGuard);
      for (;;) {
        std::uint8_t byte = 0;
        auto n = socket.recv_some(std::span<std::uint8_t>(&byte, 1));
        // Ends on a receive error or timeout, on the peer's close (0 bytes) or at the newline,
        // which is not stored; request() therefore compares equal to kRequest without a line
        // ending.
        if (!n || *n == 0 || byte == '\n') break;
        request_.push_back(static_cast<char>(byte));
      }
      serve(socket);
    });
  }
  ~FakeRelay() { join(); }

  std::uint16_t port() const { return listener_.port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  // The request line, once the relay is done.
  const std::string& request() {
    join();
    return request_;
  }
  void join() {
    if (!thread_.joinable()) return;
    // A test that failed before anything connected must not hang in accept.
    if (!accepted_) (void)proto::tcp_connect("127.0.0.1", port(), 5s);
    thread_.join();
  }

 private:
  proto::Listener listener_ = loopback_listener();
  std::atomic<bool> accepted_{false};
  std::string request_;
  std::thread thread_;
};

// Replies with `bytes` and closes the connection.
std::function<void(proto::Socket&)> reply(std::string bytes) {
  return [bytes = std::move(bytes)](proto::Socket& socket) {
    // An empty reply sends nothing, which gives the case of a connection closed before any answer.
    if (!bytes.empty()) (void)socket.send_all(proto::to_bytes(bytes));
  };
}

class RelayDataTest : public ::testing::Test {
 protected:
  CapturedLog log_;
  TestHost host_;
  RelayedSessionCounter counter_;

  // The counter is only pointed to, so it has to outlive the run; as a fixture member it does, and
  // tests can read live() afterwards.
  RelayDataOptions options() {
    RelayDataOptions o;
    o.counter = &counter_;
    return o;
  }
};

TEST_F(RelayDataTest, ARefusedOrBrokenReplyIsLoggedAndNothingIsServed) {
  struct Case {
    const char* name;
    std::string reply;
    std::string logged;  // what follows "relay data connection failed: "
  };
  // The opening text is 10 bytes, so 10 + 4086 spaces + the closing brace make 4097 bytes before
  // the newline: valid JSON that fails by length alone.
  const std::string too_long_by_one = R"({"ok":true)" + std::string(4096 - 10, ' ') + "}\n";  // 4097 bytes
  const Case cases[] = {
      {"refused with a reason", "{\"ok\":false,\"error\":\"no such session\"}\n",
       R"(relay refused: {"ok":false,"error":"no such session"})"},
      {"no ok member", "{\"error\":\"busy\"}\n", R"(relay refused: {"error":"busy"})"},
      {"ok is not a boolean", "{\"ok\":\"true\"}\n", R"(relay refused: {"ok":"true"})"},
      {"not an object", "[true]\r\n", "relay refused: [true]"},
      {"a line separator in the value", "{\"ok\":false,\"why\":\"a\xe2\x80\xa8 b\"}\n",
       R"(relay refused: {"ok":false,"why":"a\u2028 b"})"},
      {"not JSON", "hello\n", "protocol: "},
      {"5000 bytes", std::string(5000, 'a') + "\n", "relay line too long"},
      {"4097 bytes", too_long_by_one, "relay line too long"},
      {"closed before the reply", "", "closed"},
      {"closed inside the reply", "{\"ok\":tr", "closed"},
  };
  for (const Case& c : cases) {
    // A fresh log for each case, so that a line from an earlier case cannot satisfy the check.
    CapturedLog log;
    FakeRelay relay(reply(c.reply));
    bool served = false;
    RelayDataOptions o = options();
    o.setup.run = [&served](std::shared_ptr<HostState>, proto::Socket, proto::SecureSession, SessionPath) {
      served = true;
    };
    run_relayed_data(host_.state(), relay.address(), "s-42", o);
    EXPECT_EQ(relay.request(), kRequest) << c.name;
    EXPECT_TRUE(log.contains("relay data connection failed: " + c.logged)) << c.name << "\n" << log.text();
    EXPECT_FALSE(served) << c.name;
    // A failed attempt must give its slot back, or failures would use up the limit.
    EXPECT_EQ(counter_.live(), 0) << c.name;
  }
}

TEST_F(RelayDataTest, NoPeerControlCharacterReachesTheLog) {
  FakeRelay relay(reply("{\"ok\":false,\"why\":\"a\x01\x1b[2J\"}\n"));  // raw controls: not JSON
  run_relayed_data(host_.state(), relay.address(), "s-42", options());
  relay.join();
  const std::string text = log_.text();
  // Comes before the two absence checks, which an empty log would also pass.
  EXPECT_TRUE(log_.contains("relay data connection failed: protocol: ")) << text;
  EXPECT_EQ(text.find('\x01'), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(RelayDataTest, AnAcceptedConnectionRunsTheSessionSetupAsRelay) {
  // The reply at its longest (4096 bytes before the "\n") and at its shortest.
  const std::string replies[] = {"{\"ok\":true}\n", R"({"ok":true)" + std::string(4096 - 11, ' ') + "}\n"};
  // The long reply is 10 bytes + 4085 spaces + the brace = 4096, one less than the length refused
  // as too long above.
  for (const std::string& answer : replies) {
    CapturedLog log;
    const auto device = proto::crypto::Ed25519Key::generate();
    std::string client_saw;
    // After its reply the relay is the client's end: the handshake runs straight through.
    FakeRelay relay([&](proto::Socket& socket) {
      (void)socket.send_all(proto::to_bytes(answer));
      auto handshake = proto::connect_handshake(socket, device);
      EXPECT_TRUE(handshake.has_value()) << (handshake ? "" : handshake.error().text());
      // The callback below writes "session" straight to the socket, not through the SecureSession,
      // so these 7 bytes arrive as plain text.
      client_saw = read_some(socket, 7);
      (void)read_some(socket);
    });
    std::optional<SessionPath> path;
    // Starts at a value the counter should not report, so a setup that never ran is not mistaken
    // for a count.
    int live_during_session = -1;
    RelayDataOptions o = options();
    o.setup.run = [&](std::shared_ptr<HostState>, proto::Socket socket, proto::SecureSession, SessionPath p) {
      path = std::move(p);
      live_during_session = counter_.live();
      (void)socket.send_all(proto::to_bytes("session"));
    };
    run_relayed_data(host_.state(), relay.address(), "s-42", o);
    // request() joins the relay thread, so this has to stay ahead of the read of client_saw, which
    // that thread writes.
    EXPECT_EQ(relay.request(), kRequest);
    EXPECT_EQ(client_saw, "session");
    ASSERT_TRUE(path.has_value()) << log.text();
    EXPECT_EQ(path->label, kPathLabelRelay);
    EXPECT_FALSE(path->is_internet);
    // The slot is held while the session runs and is back by the time run_relayed_data returns.
    EXPECT_EQ(live_during_session, 1);
    EXPECT_EQ(counter_.live(), 0);
    EXPECT_TRUE(log.contains("secure session with 127.0.0.1 (relay)")) << log.text();
    EXPECT_FALSE(log.contains("relay data connection failed"));
  }
}

TEST_F(RelayDataTest, TheSeventeenthRelayedSessionMakesNoConnection) {
  // Holding the slots here keeps the counter at its limit until live.clear().
  std::vector<RelayedSlot> live;
  for (int i = 0; i < kMaxRelayedSessions; ++i) {
    auto slot = counter_.try_acquire();
    ASSERT_TRUE(slot.has_value()) << i;
    live.push_back(std::move(*slot));
  }
  FakeRelay relay([](proto::Socket&) {});
  run_relayed_data(host_.state(), relay.address(), "s-42", options());
  EXPECT_TRUE(log_.contains("relay data connection failed: too many relayed sessions")) << log_.text();
  EXPECT_EQ(counter_.live(), kMaxRelayedSessions);

  // The first connection the relay sees is this probe, not the host.
  auto probe = proto::tcp_connect("127.0.0.1", relay.port(), 5s);
  ASSERT_TRUE(probe.has_value());
  ASSERT_TRUE(probe->send_all(proto::to_bytes("probe\n")).has_value());
  // Had the host connected, its connection would have been first in the accept queue and its
  // request would be stored here instead.
  EXPECT_EQ(relay.request(), "probe");

  live.clear();
  EXPECT_EQ(counter_.live(), 0);
  EXPECT_TRUE(counter_.try_acquire().has_value());
}

TEST_F(RelayDataTest, ARelayThatNeverAnswersIsGivenUp) {
  // Reads instead of answering, which keeps the connection open so that the host runs into its
  // timeout rather than a close.
  FakeRelay relay([](proto::Socket& socket) { (void)read_some(socket); });
  RelayDataOptions o = options();
  // Shortened so that the test need not sit through the default timeout.
  o.reply_timeout = 100ms;
  run_relayed_data(host_.state(), relay.address(), "s-42", o);
  relay.join();
  EXPECT_TRUE(log_.contains("relay data connection failed: io: timed out")) << log_.text();
  EXPECT_EQ(counter_.live(), 0);
}

TEST(SplitRelayAddress, HostAndPort) {
  struct Case {
    std::string_view text;
    std::string host;  // empty: invalid
    std::uint16_t port;
  };
  // Without brackets the last group of "2001:db8::7" could pass for port 7, hence the refusal.
  // Ports run from 1 to 65535 and are digits only, so 0, 65536 and "+80" fail.
  const Case cases[] = {
      {"10.0.0.4:47900", "10.0.0.4", 47900},
      {"relay.example.net:5000", "relay.example.net", 5000},
      {"[2001:db8::7]:47900", "2001:db8::7", 47900},
      {"10.0.0.4", "", 0},
      {"2001:db8::7", "", 0},  // IPv6 needs brackets
      {"[2001:db8::7]", "", 0},
      {"[2001:db8::7]47900", "", 0},
      {"10.0.0.4:", "", 0},
      {"10.0.0.4:0", "", 0},
      {"10.0.0.4:65536", "", 0},
      {"10.0.0.4:+80", "", 0},
      {":47900", "", 0},
  };
  for (const Case& c : cases) {
    const auto split = split_relay_address(c.text);
    if (c.host.empty()) {
      // ASSERT because error() may only be read when there is no value; a failure here ends the
      // test and skips the remaining rows.
      ASSERT_FALSE(split.has_value()) << c.text;
      EXPECT_EQ(split.error(), "invalid relay address");
    } else {
      ASSERT_TRUE(split.has_value()) << c.text;
      EXPECT_EQ(split->first, c.host);
      EXPECT_EQ(split->second, c.port);
    }
  }
}

}  // namespace
}  // namespace pellux::host::session
