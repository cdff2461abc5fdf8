// Helpers of the admission, connection-setup, guard and relay-data tests: the process log
// captured into a folder of the test, a HostState around the fake platform, and loopback
// socket pairs. Every read has a guard time, so a broken test fails instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frame/socket.h"
#include "log/log.h"
#include "session/host_state.h"
#include "store/tests/test_support.h"
#include "support/fake_platform.h"

namespace pellux::host::session::admission_testing {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kReadGuard{10'000};

// The process log written into a folder of the test. Lines are written synchronously, so
// a line logged before a thread the test joined ended is in the file.
class CapturedLog {
 public:
  CapturedLog() { open_log(folder_.path()); }
  ~CapturedLog() { open_log(folder_.path() / "closed"); }  // no such folder: the sink empties
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string text() const { return store::testing::read_text(folder_.path() / "host.log"); }
  bool contains(std::string_view part) const { return text().find(part) != std::string::npos; }

 private:
  store::testing::TempFolder folder_;
};

inline store::HostKey test_host_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  return store::HostKey::from_seed(seed);
}

// A HostState whose identity key the handshake uses; nothing else of it is needed here.
class TestHost {
 public:
  TestHost() {
    auto store = std::make_shared<store::SettingsStore>(
        folder_.path(), store::Settings{}, [] { return std::int64_t{1'700'000'000}; }, fake_.protection());
    state_ = std::make_shared<HostState>(store, "1111 2222 3333", std::make_shared<test_support::FakePlatform>(),
                                         test_host_key(), 47800);
  }
  const std::shared_ptr<HostState>& state() const { return state_; }

 private:
  store::testing::TempFolder folder_;
  store::testing::FakeProtection fake_;
  std::shared_ptr<HostState> state_;
};

inline proto::Listener loopback_listener() {
  auto listener = proto::Listener::bind("127.0.0.1", 0);
  EXPECT_TRUE(listener.has_value());
  return std::move(*listener);
}

inline proto::Socket connect_to(const proto::Listener& listener) {
  auto socket = proto::tcp_connect("127.0.0.1", listener.port(), 5s);
  EXPECT_TRUE(socket.has_value()) << (socket ? "" : socket.error().text());
  if (!socket) return {};
  (void)socket->set_recv_timeout(kReadGuard);
  return std::move(*socket);
}

// Both ends of one loopback connection.
struct SocketPair {
  proto::Socket client;
  proto::Socket server;
};
inline SocketPair socket_pair() {
  proto::Listener listener = loopback_listener();
  SocketPair pair;
  pair.client = connect_to(listener);
  auto accepted = listener.accept();
  EXPECT_TRUE(accepted.has_value());
  if (accepted) pair.server = std::move(accepted->first);
  return pair;
}

// What a read on `socket` gives next: the bytes up to `want`, or "<eof>" when the peer
// closed or shut the stream down before any byte, or "<error: …>".
inline std::string read_some(proto::Socket& socket, std::size_t want = 64) {
  std::string out(want, '\0');
  auto n = socket.recv_some(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  if (!n) return "<error: " + n.error().text() + ">";
  if (*n == 0) return "<eof>";
  out.resize(*n);
  return out;
}

// True when the peer ended the stream without sending a byte.
inline bool closed_without_data(proto::Socket& socket) { return read_some(socket) == "<eof>"; }

}  // namespace pellux::host::session::admission_testing
