#include "main/background.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_name.h"
#include "i18n/tr.h"
#include "store/tests/test_support.h"

namespace pellux::host::startup {
namespace {

using namespace std::chrono_literals;
using store::testing::FakeProtection;
using store::testing::TempFolder;

constexpr std::int64_t kNow = 1'700'000'000;
const std::string kHelper(64, 'a');
const std::string kLater(64, 'b');
const std::string kOwn(64, 'c');

// A connected TCP pair on the loopback address.
struct LoopbackPair {
  proto::Socket client;
  proto::Socket server;
  std::string peer;
};

LoopbackPair connect_pair(proto::Listener& listener) {
  auto client = proto::tcp_connect("127.0.0.1", listener.port(), 5s);
  EXPECT_TRUE(client.has_value());
  auto accepted = listener.accept();
  EXPECT_TRUE(accepted.has_value());
  return {std::move(*client), std::move(accepted->first), std::move(accepted->second)};
}

// Whether the peer closed the connection: a read gives end of stream (or an error after
// a reset) instead of blocking, bounded by a receive time-out so a fault fails the test.
bool reads_end_of_stream(proto::Socket& socket) {
  EXPECT_TRUE(socket.set_recv_timeout(10s).has_value());
  std::array<std::uint8_t, 1> byte{};
  auto got = socket.recv_some(byte);
  return (got && *got == 0) ||
         (!got && got.error().detail().find("timed out") == std::string::npos);
}

TEST(ExpireGrants, DueGrantIsRemovedItsConnectionsClosedAndTheUserTold) {
  TempFolder folder;
  FakeProtection fake;
  store::Settings initial;
  initial.trusted = {{kHelper, "Helper’s phone", kNow},
                     {kLater, "Later", kNow + 60},
                     {kOwn, "Own", std::nullopt}};
  store::SettingsStore settings(folder.path(), initial, [] { return kNow; }, fake.protection());

  auto listener = proto::Listener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  LoopbackPair helper1 = connect_pair(*listener);
  LoopbackPair helper2 = connect_pair(*listener);
  LoopbackPair own = connect_pair(*listener);
  session::SessionList sessions;
  sessions.add(kHelper, std::move(helper1.server));
  sessions.add(kHelper, std::move(helper2.server));
  sessions.add(kOwn, std::move(own.server));

  std::vector<std::string> told;
  expire_grants(settings, sessions, [&told](std::string_view t) { told.emplace_back(t); });

  EXPECT_EQ(told, std::vector<std::string>{i18n::tr(msg::kAccessRemoved, {"Helper’s phone"})});
  EXPECT_NE(told.at(0).find("Helper’s phone"), std::string::npos);
  EXPECT_TRUE(reads_end_of_stream(helper1.client));
  EXPECT_TRUE(reads_end_of_stream(helper2.client));
  const auto left = settings.snapshot().trusted;
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].public_key, kLater);
  EXPECT_EQ(left[1].public_key, kOwn);
  EXPECT_EQ(store::load(folder.path()).trusted, left);  // saved before anyone is told

  // The own device's connection is untouched: it still carries data.
  ASSERT_TRUE(own.client.send_all(proto::as_bytes("x")).has_value());

  // Nothing due: nothing told, nothing closed.
  told.clear();
  expire_grants(settings, sessions, [&told](std::string_view t) { told.emplace_back(t); });
  EXPECT_TRUE(told.empty());
}

// Runs each body on a thread the test joins, recording the names.
struct JoiningSpawner {
  std::vector<std::string> names;
  std::vector<std::thread> threads;
  bool fail = false;

  ThreadSpawner spawner() {
    return [this](std::string name, std::move_only_function<void()> body)
               -> std::expected<void, std::string> {
      names.push_back(name);
      if (fail) return std::unexpected(std::string("failed to spawn thread"));
      threads.emplace_back(std::move(body));
      return {};
    };
  }
  ~JoiningSpawner() {
    for (auto& t : threads) t.join();
  }
};

TEST(AcceptOne, HandsTheConnectionToItsOwnThread) {
  auto listener = proto::Listener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  auto client = proto::tcp_connect("127.0.0.1", listener->port(), 5s);
  ASSERT_TRUE(client.has_value());

  std::promise<std::string> peer_seen;
  JoiningSpawner spawn;
  ConnectionHandler handle = [&peer_seen](proto::Socket socket, std::string peer) {
    (void)socket.send_all(proto::as_bytes("hi"));
    peer_seen.set_value(peer);
  };
  ASSERT_TRUE(accept_one(*listener, handle, spawn.spawner()));

  EXPECT_EQ(peer_seen.get_future().get(), "127.0.0.1");
  EXPECT_EQ(spawn.names, std::vector<std::string>{"vc-conn"});
  // The socket reached the handler open: what it sent arrives.
  std::array<std::uint8_t, 1> got{};
  ASSERT_TRUE(client->set_recv_timeout(10s).has_value());
  auto n = client->recv_some(got);
  ASSERT_TRUE(n.has_value());
  ASSERT_EQ(*n, 1u);
  EXPECT_EQ(got[0], 'h');
}

TEST(AcceptOne, ConnectionWhoseThreadCannotStartIsClosed) {
  auto listener = proto::Listener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  auto client = proto::tcp_connect("127.0.0.1", listener->port(), 5s);
  ASSERT_TRUE(client.has_value());

  bool handled = false;
  JoiningSpawner spawn;
  spawn.fail = true;
  ConnectionHandler handle = [&handled](proto::Socket, std::string) { handled = true; };
  EXPECT_TRUE(accept_one(*listener, handle, spawn.spawner()));
  EXPECT_FALSE(handled);
  EXPECT_TRUE(reads_end_of_stream(*client));
}

TEST(SpawnDetached, NamesTheThreadAndContainsItsExceptions) {
  // The promises move into the bodies: a detached thread must not touch the test's stack.
  std::promise<std::string> name;
  auto named = name.get_future();
  ASSERT_TRUE(spawn_detached("vc-test", [p = std::move(name)]() mutable {
                p.set_value(proto::current_thread_name());
              }).has_value());
  EXPECT_EQ(named.get(), "vc-test");

  // A body that throws ends its thread, not the process.
  std::promise<void> thrown;
  auto done = thrown.get_future();
  ASSERT_TRUE(spawn_detached("vc-test-throw", [p = std::move(thrown)]() mutable {
                p.set_value();
                throw std::runtime_error("boom");
              }).has_value());
  done.get();
}

}  // namespace
}  // namespace pellux::host::startup
