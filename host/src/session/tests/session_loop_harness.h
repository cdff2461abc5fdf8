// Test harness of the session engine: a HostState around the fake platform with clocks the
// test controls, a loopback listener whose every accepted connection runs the host side of
// the handshake and then run_session on a thread of its own, and the client side of a
// connection built from the protocol library (handshake, split, one reader, one sender).
//
// Nothing here waits for a protocol timer: the Unix and steady clocks move only when the
// test moves them, and the engine's sleeps return at once (or wait for the test to release
// them). Reads of the client time out after a guard time, so a broken test fails instead of
// hanging.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/encoding.h"
#include "frame/split.h"
#include "handshake/digits.h"
#include "handshake/handshake_io.h"
#include "i18n/tr.h"
#include "log/log.h"
#include "msg/codec.h"
#include "session/host_state.h"
#include "session/session_loop.h"
#include "store/tests/test_support.h"
#include "support/fake_platform.h"

namespace pellux::host::session::testing {

using namespace std::chrono_literals;
using proto::MessageKind;

inline constexpr std::int64_t kNow = 1'700'000'000;
inline constexpr std::chrono::seconds kReadGuard{10};

inline store::HostKey test_host_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  return store::HostKey::from_seed(seed);
}

// The process log written into a folder of the test, read back as text. Log lines are
// written synchronously, so a line the host logs before it answers a frame is in the file
// once the client has the answer.
class LogCapture {
 public:
  LogCapture() { open_log(folder_.path()); }
  ~LogCapture() { open_log(folder_.path() / "closed"); }  // no such folder: the sink empties
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return store::testing::read_text(folder_.path() / "host.log"); }
  bool contains(std::string_view line) const { return text().find(line) != std::string::npos; }

 private:
  store::testing::TempFolder folder_;
};

// The client side of one connection.
struct Client {
  proto::FrameReader reader;
  proto::FrameSender sender;
  std::string id;   // the client ID the host sees
  std::string sas;  // the six digits this side of the handshake computed

  void send(MessageKind kind, std::string_view payload) { sender.send(kind, proto::to_bytes(payload)); }
  void send(MessageKind kind, proto::Bytes payload) { sender.send(kind, std::move(payload)); }

  // The next frame, which must be of `kind`.
  proto::Bytes expect(MessageKind kind) {
    auto message = reader.read();
    EXPECT_TRUE(message.has_value()) << (message ? "" : message.error().text());
    if (!message) return {};
    EXPECT_EQ(message->kind, kind) << "payload: " << proto::as_text(proto::ByteView(message->payload));
    return std::move(message->payload);
  }
  template <class T>
  T expect_record(MessageKind kind) {
    const proto::Bytes payload = expect(kind);
    auto parsed = proto::parse<T>(proto::ByteView(payload));
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
    return parsed ? *parsed : T{};
  }

  proto::HostHello hello(std::string_view json = R"({"deviceName":"Phone","model":"iPhone","protocolVersion":2})") {
    send(MessageKind::Hello, json);
    return expect_record<proto::HostHello>(MessageKind::HelloReply);
  }
  void pair(std::string_view json = R"({"deviceName":"Phone","model":"iPhone"})") { send(MessageKind::Pair, json); }

  // A ping and its pong: the host has handled every frame sent before it (frames are
  // handled in order), and nothing else was sent in between.
  void barrier() {
    send(MessageKind::Ping, proto::Bytes{0xB7});
    EXPECT_EQ(expect(MessageKind::Pong), proto::Bytes{0xB7});
  }

  // True when the host closed the connection (not when the read guard ran out). The client
  // then closes its end, as a real client does on the host's FIN: Wine (and, it seems,
  // Winsock) does not wake a read blocked on the host's own handle when another handle of
  // the socket is shut down, so there the host's read ends only with the client's close.
  bool closed_by_host() {
    for (;;) {
      auto message = reader.read();
      if (message) continue;  // frames sent before the close
      close();
      const proto::ProtoError& e = message.error();
      return !(e.kind() == proto::ProtoError::Kind::Io && e.detail().find("timed out") != std::string::npos);
    }
  }

  void close() { reader.source().interrupt(); }
};

class LoopHarness {
 public:
  explicit LoopHarness(store::Settings settings = {}) {
    platform_->set_os_name("TestOS");
    platform_->set_computer_name("Desk");
    platform_->set_adapters({{{platform::RecordedOutput{true, {0, 0, 1920, 1080}, 60.0}}}});
    platform_->set_mac_addresses({"0a:1b:2c:3d:4e:5f"});
    platform_->set_downloads_folder(downloads_.path());
    auto store = std::make_shared<store::SettingsStore>(
        folder_.path(), std::move(settings), [this] { return unix_.load(); }, fake_.protection());
    state_ = std::make_shared<HostState>(store, "1111 2222 3333", platform_, test_host_key(), 47800);
    state_->clocks.unix = [this] { return unix_.load(); };
    state_->clocks.steady = [this] { return steady_base_ + std::chrono::milliseconds(steady_ms_.load()); };
    state_->clocks.sleep = [this](std::chrono::milliseconds d) { engine_sleep(d); };
    auto listener = proto::Listener::bind("127.0.0.1", 0);
    EXPECT_TRUE(listener.has_value());
    listener_.emplace(std::move(*listener));
  }

  ~LoopHarness() {
    release_sleeps();
    platform_->hold_consent(false);
    for (const std::string& id : client_ids_) state_->sessions.shut_down_client(id);
    for (std::thread& t : servers_) t.join();
  }
  LoopHarness(const LoopHarness&) = delete;
  LoopHarness& operator=(const LoopHarness&) = delete;

  HostState& state() { return *state_; }
  test_support::FakePlatform& platform() { return *platform_; }
  const std::filesystem::path& downloads() const { return downloads_.path(); }

  void advance_unix(std::int64_t seconds) { unix_ += seconds; }
  void advance_steady(std::chrono::milliseconds d) { steady_ms_ += d.count(); }
  std::int64_t unix_now() const { return unix_.load(); }

  // Engine sleeps (the pause before a refused connection closes) wait while blocked.
  void block_sleeps() {
    std::lock_guard lock(mutex_);
    sleeps_blocked_ = true;
  }
  void release_sleeps() {
    std::lock_guard lock(mutex_);
    sleeps_blocked_ = false;
    changed_.notify_all();
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  // Connects with `device` and runs the host's side of the connection on its own thread.
  Client connect(const proto::crypto::Ed25519Key& device, bool is_internet = false) {
    const std::string id = proto::hex_lower(device.public_key());
    client_ids_.push_back(id);
    servers_.emplace_back([this, is_internet] {
      auto accepted = listener_->accept();
      if (!accepted) return finished();
      auto secure = proto::accept_handshake(accepted->first, state_->identity_key.signing_key());
      if (secure) {
        run_session(state_, std::move(accepted->first), std::move(*secure),
                    SessionPath{kPathLabelDirect, is_internet, accepted->second, std::nullopt});
      }
      finished();
    });
    auto socket = proto::tcp_connect("127.0.0.1", listener_->port(), kReadGuard);
    EXPECT_TRUE(socket.has_value());
    auto result = proto::connect_handshake(*socket, device);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text());
    EXPECT_TRUE(socket->set_recv_timeout(kReadGuard).has_value());
    std::string sas = proto::sas_digits(result->session.th2);
    auto halves = proto::split(std::move(*socket), std::move(result->session));
    EXPECT_TRUE(halves.has_value());
    return Client{std::move(halves->reader), std::move(halves->sender), id, std::move(sas)};
  }

  // Waits until `count` sessions have returned from run_session; false after the guard.
  bool wait_sessions_ended(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kReadGuard, [&] { return ended_ >= count; });
  }
  std::size_t sessions_ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  void finished() {
    std::lock_guard lock(mutex_);
    ++ended_;
    changed_.notify_all();
  }
  void engine_sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(d);
    changed_.wait_for(lock, kReadGuard, [&] { return !sleeps_blocked_; });
  }

  store::testing::TempFolder folder_;
  store::testing::TempFolder downloads_;
  store::testing::FakeProtection fake_;
  std::shared_ptr<test_support::FakePlatform> platform_ = std::make_shared<test_support::FakePlatform>();
  std::atomic<std::int64_t> unix_{kNow};
  const SteadyClock::time_point steady_base_ = SteadyClock::now();
  std::atomic<std::int64_t> steady_ms_{0};
  std::shared_ptr<HostState> state_;
  std::optional<proto::Listener> listener_;
  std::vector<std::string> client_ids_;
  std::vector<std::thread> servers_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t ended_ = 0;                       // guarded by mutex_
  bool sleeps_blocked_ = false;                 // guarded by mutex_
  std::vector<std::chrono::milliseconds> sleeps_;  // guarded by mutex_
};

inline store::TrustedClient permanent(const std::string& id, std::string name = "Phone") {
  return {id, std::move(name), std::nullopt};
}
inline store::TrustedClient grant(const std::string& id, std::int64_t expires_at, std::string name = "Helper") {
  return {id, std::move(name), expires_at};
}
inline store::Settings with_trusted(std::vector<store::TrustedClient> trusted) {
  store::Settings s;
  s.trusted = std::move(trusted);
  return s;
}

inline std::string tr_english(std::string_view english, std::initializer_list<std::string_view> args = {}) {
  auto key = i18n::key_for_english(english);
  EXPECT_TRUE(key.has_value()) << english;
  return i18n::tr(key ? *key : english, args);
}

}  // namespace pellux::host::session::testing
