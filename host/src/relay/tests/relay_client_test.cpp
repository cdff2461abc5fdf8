#include "relay/relay_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "handshake/digits.h"
#include "handshake/labels.h"
#include "relay/tests/proof_check.h"
#include "session/tests/admission_test_support.h"

namespace pellux::host::relay {
namespace {

using namespace std::chrono_literals;
using session::admission_testing::CapturedLog;
using session::admission_testing::kReadGuard;
using session::admission_testing::loopback_listener;
using session::admission_testing::TestHost;

// One line from the host, read byte by byte; "<eof>" when it closed first.
std::string read_line(proto::Socket& socket) {
  std::string line;
  for (;;) {
    std::uint8_t byte = 0;
    auto n = socket.recv_some(std::span<std::uint8_t>(&byte, 1));
    if (!n) return "<error: " + n.error().text() + ">";
    if (*n == 0) return "<eof>";
    if (byte == '\n') return line;
    line.push_back(static_cast<char>(byte));
  }
}

void send_text(proto::Socket& socket, std::string_view text) { (void)socket.send_all(proto::to_bytes(text)); }

// A relay on the loopback address: takes one control connection, reads the registration
// line and hands the connection to `script`.
class ScriptedRelay {
 public:
  explicit ScriptedRelay(std::function<void(proto::Socket&)> script) {
    thread_ = std::thread([this, script = std::move(script)] {
      auto accepted = listener_.accept();
      if (!accepted) return;
      proto::Socket& socket = accepted->first;
      (void)socket.set_recv_timeout(kReadGuard);
      registration_ = read_line(socket);
      script(socket);
    });
  }
  ~ScriptedRelay() { join(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }
  const std::string& registration() {
    join();
    return registration_;
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  proto::Listener listener_ = loopback_listener();
  std::string registration_;
  std::thread thread_;
};

class RelayClientTest : public ::testing::Test {
 protected:
  CapturedLog log_;
  TestHost host_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> started_;  // (relay, session)
  std::vector<std::string> lines_;

  RelayClientOptions options() {
    RelayClientOptions o;
    o.receive_timeout = kReadGuard;
    o.start_data = [this](std::string relay, std::string session) {
      std::lock_guard lock(mutex_);
      started_.emplace_back(std::move(relay), std::move(session));
    };
    o.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    return with_system_defaults(host_.state(), std::move(o));
  }
  std::string run(ScriptedRelay& relay, RelayClientOptions o) {
    return run_control_connection(host_.state(), relay.address(), o);
  }
};

TEST_F(RelayClientTest, RegistersAnswersChallengeAndPingsAndStartsAnnouncedSessions) {
  std::string proof;
  std::string pong;
  const proto::Bytes nonce = {1, 2, 3, 4, 5, 6, 7, 8};
  ScriptedRelay relay([&](proto::Socket& s) {
    send_text(s, R"({"type":"challenge","nonce":")" + proto::base64_encode(nonce) + "\"}\n");
    proof = read_line(s);
    // Two lines in one write, the second one split across two writes.
    send_text(s, "{\"type\":\"registered\",\"verified\":true}\n{\"type\":\"pi");
    std::this_thread::sleep_for(20ms);
    send_text(s, "ng\"}\n");
    pong = read_line(s);
    send_text(s, R"({"type":"incoming","session":"abc"})" "\n");
    send_text(s, R"({"type":"error","error":"going away"})" "\n");
  });
  EXPECT_EQ(run(relay, options()), "relay refused registration: \"going away\"");

  const auto& key = host_.state()->identity_key;
  EXPECT_EQ(relay.registration(), R"({"id":"1111 2222 3333","key":")" + proto::base64_encode(key.public_key()) +
                                       R"(","role":"host","v":2})");
  EXPECT_TRUE(testing::proves(proof, key.public_key(), nonce)) << proof;
  EXPECT_EQ(pong, R"({"type":"pong"})");
  EXPECT_EQ(started_, (std::vector<std::pair<std::string, std::string>>{{relay.address(), "abc"}}));
  EXPECT_EQ(lines_, std::vector<std::string>{"relay registered at " + relay.address() + " (verified=true)"});
}

TEST_F(RelayClientTest, AChallengeThatIsNotBase64IsIgnoredAndTheConnectionStaysUp) {
  std::string after;
  ScriptedRelay relay([&](proto::Socket& s) {
    send_text(s, "{\"type\":\"challenge\",\"nonce\":\"%%%\"}\n{\"type\":\"ping\"}\n");
    after = read_line(s);
  });
  EXPECT_EQ(run(relay, options()), "closed");
  EXPECT_EQ(after, R"({"type":"pong"})");  // no proof came before the pong
}

TEST_F(RelayClientTest, WhatEndsAControlConnection) {
  struct Case {
    std::string name;
    std::function<void(proto::Socket&)> script;
    std::string ended;
  };
  const std::vector<Case> cases = {
      {"closed at once", [](proto::Socket&) {}, "closed"},
      {"not JSON", [](proto::Socket& s) { send_text(s, "hello\n"); }, "protocol: "},
      {"a megabyte line", [](proto::Socket& s) { send_text(s, std::string(1 << 20, 'x')); }, "relay line too long"},
      {"silence", [](proto::Socket& s) { (void)read_line(s); }, "io: "},
  };
  for (const Case& c : cases) {
    ScriptedRelay relay(c.script);
    RelayClientOptions o = options();
    o.receive_timeout = 300ms;  // the 150 s of silence, shortened
    const std::string ended = run(relay, o);
    EXPECT_TRUE(ended.starts_with(c.ended)) << c.name << ": " << ended;
  }
}

TEST_F(RelayClientTest, AnnouncementsBeyondTheRateAreIgnored) {
  ScriptedRelay relay([&](proto::Socket& s) {
    std::string burst;
    for (int i = 0; i < 20; ++i) burst += R"({"type":"incoming","session":"s)" + std::to_string(i) + "\"}\n";
    send_text(s, burst);
  });
  RelayClientOptions o = options();
  o.now = [] { return session::SteadyClock::time_point{}; };  // all within one second
  EXPECT_EQ(run(relay, o), "closed");
  ASSERT_EQ(started_.size(), kMaxIncomingPerSecond);
  EXPECT_EQ(started_.back().second, "s7");
  ASSERT_EQ(lines_.size(), 1u);  // one line for the twelve ignored
  EXPECT_NE(lines_[0].find("announcements ignored"), std::string::npos) << lines_[0];
}

TEST(RelayProbe, TimesAConnectAndGivesNothingForARelayThatIsNotThere) {
  proto::Listener up = loopback_listener();
  EXPECT_TRUE(probe_relay("127.0.0.1:" + std::to_string(up.port()), 2s).has_value());
  proto::Listener gone = loopback_listener();
  const std::string address = "127.0.0.1:" + std::to_string(gone.port());
  gone = proto::Listener{};
  EXPECT_FALSE(probe_relay(address, 2s).has_value());
  EXPECT_FALSE(probe_relay("no port", 2s).has_value());
}

// The round: probes, order, backoff, with a fake clock and no real sleeps.
class RelayRoundTest : public RelayClientTest {
 protected:
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::string> probed_;
  session::SteadyClock::time_point now_{};

  RelayClientOptions round_options() {
    RelayClientOptions o = options();
    o.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
    o.now = [this] { return now_; };
    // A scripted relay takes one connection; a later one waits in its backlog until this.
    o.receive_timeout = 500ms;
    // A real probe would be the one connection a scripted relay takes.
    o.probe = [](const std::string&) -> std::optional<std::chrono::nanoseconds> { return 1ms; };
    return o;
  }
  void set_relays(std::string value) {
    host_.state()->settings->update([&](store::Settings& s) { s.relay_address = std::move(value); });
  }
};

TEST_F(RelayRoundTest, OffInAnyCasePollsEveryFiveSecondsWithoutProbing) {
  set_relays("  oFF ");
  RelayClientOptions o = round_options();
  o.probe = [this](const std::string& r) -> std::optional<std::chrono::nanoseconds> {
    probed_.push_back(r);
    return 1ms;
  };
  Backoff backoff;
  relay_round(host_.state(), o, backoff);
  relay_round(host_.state(), o, backoff);
  EXPECT_TRUE(probed_.empty());
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{5s, 5s}));
}

TEST_F(RelayRoundTest, TheFasterRelayIsTriedFirst) {
  std::atomic<int> order{0};
  int slow_turn = -1;
  int fast_turn = -1;
  ScriptedRelay slow([&](proto::Socket&) { slow_turn = order++; });
  ScriptedRelay fast([&](proto::Socket&) { fast_turn = order++; });
  set_relays(slow.address() + ";" + fast.address());
  RelayClientOptions o = round_options();
  o.probe = [&](const std::string& r) -> std::optional<std::chrono::nanoseconds> {
    return r == fast.address() ? 1ms : 50ms;
  };
  Backoff backoff;
  relay_round(host_.state(), o, backoff);
  (void)slow.registration();
  (void)fast.registration();
  EXPECT_EQ(fast_turn, 0);
  EXPECT_EQ(slow_turn, 1);
  EXPECT_EQ(lines_, (std::vector<std::string>{"relay " + fast.address() + ": closed",
                                              "relay " + slow.address() + ": closed"}));
}

TEST_F(RelayRoundTest, ARelayThatClosesAtOnceBacksOffOneTwoFourUpToThirtyAndALongConnectionStartsOver) {
  // A relay that is not there: every connection fails at once.
  proto::Listener gone = loopback_listener();
  const std::string address = "127.0.0.1:" + std::to_string(gone.port());
  gone = proto::Listener{};
  set_relays(address);
  RelayClientOptions o = round_options();
  Backoff backoff;
  for (int i = 0; i < 7; ++i) relay_round(host_.state(), o, backoff);
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));

  // A connection that stays up for 31 s (the fake clock moves while the relay holds it).
  ScriptedRelay relay([&](proto::Socket& s) {
    now_ += 31s;
    send_text(s, R"({"type":"error","error":"bye"})" "\n");
  });
  set_relays(relay.address());
  sleeps_.clear();
  relay_round(host_.state(), o, backoff);
  relay_round(host_.state(), o, backoff);  // the relay is gone: its wait comes next
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{1s, 2s}));
  EXPECT_NE(std::find(lines_.begin(), lines_.end(),
                      "relay " + relay.address() + ": relay refused registration: \"bye\""),
            lines_.end());
}

}  // namespace
}  // namespace pellux::host::relay
