#include "session/admission.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_name.h"
#include "session/tests/admission_test_support.h"

namespace pellux::host::session {
namespace {

using namespace std::chrono_literals;
using namespace admission_testing;

net::IpAddress ip(std::string_view text) {
  auto parsed = net::IpAddress::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(net::IpAddress());
}

TEST(AdmissionAddress, NormalisesThePeerText) {
  struct Case {
    std::string_view peer;
    std::optional<std::string_view> key;
  };
  const Case cases[] = {
      {"203.0.113.9", "203.0.113.9"},
      {"::ffff:203.0.113.9", "203.0.113.9"},  // the mapped form shares the IPv4 limits
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"2001:db8::1", "2001:db8::1"},
      {"fe80::1%eth0", "fe80::1"},  // the zone is ours, not the peer's
      {"::1", "::1"},
      {"", std::nullopt},
      {"not an address", std::nullopt},
      {"203.0.113.9:4000", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto key = admission_address(c.peer);
    ASSERT_EQ(key.has_value(), c.key.has_value()) << c.peer;
    if (key) {
      EXPECT_EQ(key->to_string(), *c.key) << c.peer;
      EXPECT_EQ(*key, ip(*c.key)) << c.peer;  // the same value, not only the same text
    }
  }
}

TEST(IsInternet, OnlyDirectConnectionsFromGlobalAddresses) {
  struct Case {
    std::string_view label;
    std::string_view peer;
    bool internet;
  };
  const Case cases[] = {
      {kPathLabelDirect, "8.8.8.8", true},
      {kPathLabelDirect, "2001:4860::8888", true},
      {kPathLabelDirect, "::ffff:8.8.8.8", true},
      {kPathLabelDirect, "192.168.1.20", false},   // LAN
      {kPathLabelDirect, "127.0.0.1", false},      // direct peer and session peer
      {kPathLabelDirect, "100.101.1.2", false},    // overlay: treated like the LAN
      {kPathLabelDirect, "fd7a:115c:a1e0::5", false},
      {kPathLabelDirect, "fe80::1", false},
      {kPathLabelRelay, "8.8.8.8", false},         // a relay from a public address may pair
      {kPathLabelRelay, "192.168.1.20", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_internet(c.label, ip(c.peer)), c.internet) << c.label << " " << c.peer;
  }
}

TEST(RateWindow, TwentyPerAddressInAWindowThatStartsWithTheFirstConnection) {
  const SteadyClock::time_point t0{};
  const net::IpAddress a = ip("198.51.100.7");
  const net::IpAddress b = ip("198.51.100.8");
  RateWindow window;

  // 1 connection at 0 s and 19 at 30 s fill A's window; it is anchored at 0 s, not sliding.
  EXPECT_TRUE(window.admit(a, t0));
  for (int i = 0; i < 19; ++i) EXPECT_TRUE(window.admit(a, t0 + 30s)) << i;

  struct Step {
    std::chrono::milliseconds at;
    const net::IpAddress* address;
    bool admitted;
  };
  const Step steps[] = {
      {30s, &a, false},     // the 21st
      {30s, &b, true},      // another address has its own window
      {59'900ms, &a, false},  // 59.9 s counts as 59 whole seconds: the window stays
      {60s, &a, true},      // 60 s after the window began: a new window, counted as 1
  };
  for (const Step& s : steps) {
    EXPECT_EQ(window.admit(*s.address, t0 + s.at), s.admitted) << s.at.count() << " ms";
  }
  // The new window of A holds 20 again: 19 more, then refused.
  for (int i = 0; i < 19; ++i) EXPECT_TRUE(window.admit(a, t0 + 61s)) << i;
  EXPECT_FALSE(window.admit(a, t0 + 61s));
  // B's window began at 30 s and is still open at 89 s with one connection in it.
  for (int i = 0; i < 19; ++i) EXPECT_TRUE(window.admit(b, t0 + 89s)) << i;
  EXPECT_FALSE(window.admit(b, t0 + 89s));
}

TEST(ActiveConnections, EightPerAddressFortyEightInAll) {
  auto table = ActiveConnections::create();
  std::vector<ConnectionTicket> held;
  const net::IpAddress first = ip("10.0.0.1");
  // Connections past their handshake, so that only the live limits apply.
  for (int i = 0; i < kMaxLivePerAddress; ++i) {
    auto ticket = table->try_acquire(first);
    ASSERT_TRUE(ticket.has_value()) << i;
    ticket->handshake_done();
    held.push_back(std::move(*ticket));
  }
  EXPECT_FALSE(table->try_acquire(first).has_value()) << "the 9th from one address";

  // Five more addresses with 8 each make 48.
  for (int host = 2; host <= 6; ++host) {
    const net::IpAddress address = net::IpAddress::v4(10, 0, 0, static_cast<std::uint8_t>(host));
    for (int i = 0; i < kMaxLivePerAddress; ++i) {
      auto ticket = table->try_acquire(address);
      ASSERT_TRUE(ticket.has_value()) << host << "/" << i;
      ticket->handshake_done();
      held.push_back(std::move(*ticket));
    }
  }
  EXPECT_EQ(table->total(), kMaxLiveConnections);
  EXPECT_FALSE(table->try_acquire(ip("10.0.0.99")).has_value()) << "the 49th, from a new address";

  // Giving one back makes room for exactly one more, from any address.
  held.erase(held.begin());
  EXPECT_EQ(table->live(first), kMaxLivePerAddress - 1);
  auto again = table->try_acquire(ip("10.0.0.99"));
  EXPECT_TRUE(again.has_value());
  EXPECT_FALSE(table->try_acquire(ip("10.0.0.98")).has_value());

  again.reset();
  held.clear();
  EXPECT_EQ(table->total(), 0);
  EXPECT_EQ(table->live(first), 0);
}

TEST(ActiveConnections, MovedTicketsGiveTheirCountBackOnce) {
  auto table = ActiveConnections::create();
  const net::IpAddress a = ip("10.0.0.1");
  std::optional<ConnectionTicket> one = table->try_acquire(a);
  std::optional<ConnectionTicket> two = table->try_acquire(a);
  ASSERT_TRUE(one && two);
  ConnectionTicket moved = std::move(*one);
  one.reset();  // moved from: nothing to give back
  EXPECT_EQ(table->live(a), 2);
  moved = std::move(*two);  // gives back the count `moved` held, takes over two's
  two.reset();
  EXPECT_EQ(table->live(a), 1);
}

// Connections still in their handshake have a budget of their own, 16 in all and 4 per
// address: strangers from any number of addresses hold at most 16 of the 48 slots. A fifth
// from one address is refused; when the 16 are full, the oldest pending one is ended to make
// room, and a connection that completes its handshake leaves the budget.
TEST(ActiveConnections, TheHandshakeBudgetKeepsRoomForConnectionsThatCompleteIt) {
  auto table = ActiveConnections::create();
  const auto stranger = [](int n) { return net::IpAddress::v4(198, 51, 100, static_cast<std::uint8_t>(n)); };
  std::vector<int> evicted;  // which strangers' connections were ended, in order
  const auto acquire = [&](const net::IpAddress& address, int tag) {
    return table->try_acquire(address, [&evicted, tag] { evicted.push_back(tag); });
  };
  std::vector<ConnectionTicket> silent;
  for (int i = 0; i < kMaxHandshakingPerAddress; ++i) silent.push_back(*acquire(stranger(1), 100 + i));
  EXPECT_FALSE(acquire(stranger(1), 199).has_value()) << "one more from the same address";
  // Four addresses with four each fill the 16.
  for (int n = 2; n <= kMaxHandshaking / kMaxHandshakingPerAddress; ++n) {
    for (int i = 0; i < kMaxHandshakingPerAddress; ++i) {
      auto ticket = acquire(stranger(n), n * 100 + i);
      ASSERT_TRUE(ticket.has_value()) << n << "/" << i;
      silent.push_back(std::move(*ticket));
    }
  }
  EXPECT_EQ(table->handshaking(), kMaxHandshaking);
  EXPECT_TRUE(evicted.empty());

  // A device comes while all 16 are pending: the oldest stranger gives way.
  auto device = acquire(ip("192.168.1.20"), 1);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(evicted, std::vector<int>{100});
  EXPECT_EQ(table->handshaking(), kMaxHandshaking);
  EXPECT_EQ(table->handshaking(stranger(1)), kMaxHandshakingPerAddress - 1);
  EXPECT_EQ(table->live(stranger(1)), kMaxHandshakingPerAddress)
      << "its slot is given back when its thread ends";
  device->handshake_done();
  device->handshake_done();  // once only
  EXPECT_EQ(table->handshaking(), kMaxHandshaking - 1);
  EXPECT_EQ(table->live(ip("192.168.1.20")), 1);

  // The evicted stranger's thread ends: its live slot comes back, the budget is not touched
  // twice. The next newcomer finds a free place without ending anyone.
  silent.erase(silent.begin());
  EXPECT_EQ(table->live(stranger(1)), kMaxHandshakingPerAddress - 1);
  auto next = acquire(ip("192.168.1.21"), 2);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(evicted, std::vector<int>{100});
  next->handshake_done();

  // Completed connections are held by the ordinary limits only: 8 per address.
  std::vector<ConnectionTicket> sessions;
  for (int i = 1; i < kMaxLivePerAddress; ++i) {
    auto ticket = table->try_acquire(ip("192.168.1.20"));
    ASSERT_TRUE(ticket.has_value()) << i;
    ticket->handshake_done();
    sessions.push_back(std::move(*ticket));
  }
  EXPECT_EQ(table->live(ip("192.168.1.20")), kMaxLivePerAddress);

  // Everything given back, in whichever state, leaves both counts at zero.
  next.reset();
  device.reset();
  silent.clear();
  sessions.clear();
  EXPECT_EQ(table->total(), 0);
  EXPECT_EQ(table->handshaking(), 0);
  EXPECT_EQ(table->handshaking(stranger(2)), 0);
}

TEST(Admission, RefusedConnectionsStillCountInTheRateWindow) {
  SteadyClock::time_point now{};
  auto table = ActiveConnections::create();
  Admission admission(table, [&] { return now; });

  std::vector<ConnectionTicket> held;
  for (int i = 0; i < kMaxLivePerAddress; ++i) {
    auto ticket = admission.admit("203.0.113.5");
    ASSERT_TRUE(ticket.has_value()) << i;
    ticket->handshake_done();
    held.push_back(std::move(*ticket));
  }
  // 12 more are refused by the live limit, and each counts: 20 in the window.
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(admission.admit("203.0.113.5").has_value());
  held.clear();
  EXPECT_FALSE(admission.admit("203.0.113.5").has_value()) << "the 21st of the window";
  now += 60s;
  EXPECT_TRUE(admission.admit("203.0.113.5").has_value());
}

TEST(Admission, MappedAndPlainIpv4ShareTheirLimits) {
  SteadyClock::time_point now{};
  auto table = ActiveConnections::create();
  Admission admission(table, [&] { return now; });
  std::vector<ConnectionTicket> held;
  for (int i = 0; i < kMaxLivePerAddress; ++i) {
    auto ticket = admission.admit(i % 2 == 0 ? "::ffff:192.0.2.4" : "192.0.2.4");
    ASSERT_TRUE(ticket.has_value()) << i;
    ticket->handshake_done();
    held.push_back(std::move(*ticket));
  }
  EXPECT_FALSE(admission.admit("::ffff:192.0.2.4").has_value());
  EXPECT_FALSE(admission.admit("192.0.2.4").has_value());
  EXPECT_EQ(table->live(ip("192.0.2.4")), kMaxLivePerAddress);

  // The rate window too: 10 of the 20 are used; 10 more of either form, then none.
  held.clear();
  for (int i = 0; i < 10; ++i) {
    auto ticket = admission.admit(i % 2 == 0 ? "192.0.2.4" : "::ffff:192.0.2.4");
    EXPECT_TRUE(ticket.has_value()) << i;
  }
  EXPECT_FALSE(admission.admit("::ffff:192.0.2.4").has_value());
}

TEST(Admission, AnUnreadablePeerAddressIsRefused) {
  auto table = ActiveConnections::create();
  Admission admission(table, [] { return SteadyClock::time_point{}; });
  EXPECT_FALSE(admission.admit("").has_value());
  EXPECT_EQ(table->total(), 0);
}

// Connection threads the test can hold open and join: the handler blocks until released.
class AcceptTest : public ::testing::Test {
 protected:
  proto::Listener listener_ = loopback_listener();
  std::shared_ptr<ActiveConnections> table_ = ActiveConnections::create();
  SteadyClock::time_point now_{};
  Admission admission_{table_, [this] { return now_; }};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;  // guarded by mutex_
  int handled_ = 0;        // guarded by mutex_
  std::vector<std::string> names_;
  std::vector<std::thread> threads_;

  // The handshake counts as done at once: these tests are about the live limits.
  AdmittedHandler handler_ = [this](proto::Socket socket, HandshakeDone done) {
    done();
    (void)socket.send_all(proto::to_bytes("hi"));
    std::unique_lock lock(mutex_);
    ++handled_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  };
  ThreadStarter start_ = [this](std::string name, std::move_only_function<void()> body) {
    names_.push_back(std::move(name));
    threads_.emplace_back(std::move(body));
    return std::expected<void, std::string>();
  };

  void TearDown() override { release_all(); }

  void release_all() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // Connects one client and runs one admit_one for it.
  std::pair<proto::Socket, AcceptOutcome> connect_and_admit() {
    proto::Socket client = connect_to(listener_);
    const AcceptOutcome outcome = admit_one(listener_, admission_, handler_, start_);
    return {std::move(client), outcome};
  }
};

TEST_F(AcceptTest, TheNinthLiveConnectionFromOneAddressIsClosedWithNothingSent) {
  std::vector<proto::Socket> clients;
  for (int i = 0; i < kMaxLivePerAddress; ++i) {
    auto [client, outcome] = connect_and_admit();
    ASSERT_EQ(outcome, AcceptOutcome::Started) << i;
    EXPECT_EQ(read_some(client, 2), "hi") << "the handler runs on the connection thread";
    clients.push_back(std::move(client));
  }
  auto [ninth, outcome] = connect_and_admit();
  EXPECT_EQ(outcome, AcceptOutcome::Refused);
  EXPECT_TRUE(closed_without_data(ninth));
  EXPECT_EQ(table_->live(net::IpAddress::v4(127, 0, 0, 1)), kMaxLivePerAddress);
  for (const std::string& name : names_) EXPECT_EQ(name, "vc-conn");

  // When the connection threads end their counts come back and the address is admitted
  // again (5 more fit in the rate window).
  release_all();
  EXPECT_EQ(table_->total(), 0);
  auto [tenth, again] = connect_and_admit();
  EXPECT_EQ(again, AcceptOutcome::Started);
}

TEST_F(AcceptTest, TheTwentyFirstConnectionOfAMinuteIsClosedWithNothingSent) {
  // Each connection ends at once, so only the rate window limits them.
  handler_ = [](proto::Socket, HandshakeDone) {};
  for (int i = 0; i < kMaxConnectionsPerWindow; ++i) {
    auto [client, outcome] = connect_and_admit();
    ASSERT_EQ(outcome, AcceptOutcome::Started) << i;
    release_all();
  }
  now_ += 59'900ms;
  auto [refused, outcome] = connect_and_admit();
  EXPECT_EQ(outcome, AcceptOutcome::Refused);
  EXPECT_TRUE(closed_without_data(refused));

  now_ += 100ms;  // 60 s after the first of the window
  auto [admitted, again] = connect_and_admit();
  EXPECT_EQ(again, AcceptOutcome::Started);
}

TEST_F(AcceptTest, AConnectionWhoseThreadCannotStartIsClosedAndGivesItsCountBack) {
  start_ = [](std::string, std::move_only_function<void()>) {
    return std::expected<void, std::string>(std::unexpected(std::string("failed to spawn thread")));
  };
  auto [client, outcome] = connect_and_admit();
  EXPECT_EQ(outcome, AcceptOutcome::StartFailed);
  EXPECT_TRUE(closed_without_data(client));
  EXPECT_EQ(table_->total(), 0);
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(handled_, 0);
  }
}

TEST(StartDetachedThread, NamesTheThread) {
  auto name = std::make_shared<std::promise<std::string>>();
  auto named = name->get_future();
  ASSERT_TRUE(start_detached_thread("vc-conn", [name] { name->set_value(proto::current_thread_name()); }));
  ASSERT_EQ(named.wait_for(kReadGuard), std::future_status::ready);
  EXPECT_EQ(named.get(), "vc-conn");
}

}  // namespace
}  // namespace pellux::host::session
