#include "net/port_mapping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace pellux::host::net {
namespace {

using namespace std::chrono_literals;

const MappingMethod kUpnp{MappingMethod::Kind::Upnp, {}};
const MappingMethod kNatPmp{MappingMethod::Kind::NatPmp, IpAddress::v4(192, 168, 1, 1)};

TEST(MappingMethod, DebugText) {
  EXPECT_EQ(kUpnp.debug_text(), "Upnp");
  EXPECT_EQ(kNatPmp.debug_text(), "NatPmp(192.168.1.1)");
}

TEST(NextRoundAction, ConsentRenewalAndRemoval) {
  const SteadyTime t0{};
  struct Case {
    const char* what;
    bool consented;
    bool present;
    std::optional<SteadyTime> last;
    SteadyTime now;
    RoundAction expected;
  };
  const Case cases[] = {
      {"first round maps at once", true, false, std::nullopt, t0, RoundAction::kAttempt},
      {"just mapped", true, true, t0, t0 + 15s, RoundAction::kNothing},
      {"exactly 1200 s later: not yet", true, true, t0, t0 + 1200s, RoundAction::kNothing},
      {"past 1200 s: renew", true, true, t0, t0 + 1201s, RoundAction::kAttempt},
      {"a refusal waits as long as a success", true, false, t0, t0 + 600s, RoundAction::kNothing},
      {"consent withdrawn with an endpoint", false, true, t0, t0 + 15s, RoundAction::kRemove},
      {"consent withdrawn without an endpoint", false, false, t0, t0 + 15s, RoundAction::kNothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_round_action(c.consented, c.present, c.last, c.now), c.expected) << c.what;
  }
}

// A router in memory: scripted attempt results, removals recorded.
struct FakeRouter {
  std::deque<std::expected<Mapping, std::string>> upnp;
  std::deque<std::expected<Mapping, std::string>> nat_pmp;
  std::vector<MappingMethod> removed;
  int upnp_calls = 0;
  int nat_pmp_calls = 0;

  MappingBackend backend() {
    MappingBackend b;
    b.upnp_attempt = [this] { return next(upnp, upnp_calls); };
    b.nat_pmp_attempt = [this] { return next(nat_pmp, nat_pmp_calls); };
    b.remove = [this](const MappingMethod& m) { removed.push_back(m); };
    return b;
  }
  static std::expected<Mapping, std::string> next(std::deque<std::expected<Mapping, std::string>>& q,
                                                  int& calls) {
    ++calls;
    if (q.empty()) return std::unexpected(std::string("script ran out"));
    auto r = q.front();
    q.pop_front();
    return r;
  }
};

struct LoopFixture : ::testing::Test {
  FakeRouter router;
  bool consented = true;
  SteadyTime now{};
  std::vector<std::string> lines;
  PortMapper mapper{router.backend(), [this] { return consented; },
                    [this](std::string_view l) { lines.emplace_back(l); }, [this] { return now; }};

  void after(std::chrono::seconds d) {
    now += d;
    mapper.round();
  }
};

TEST_F(LoopFixture, MapsRenewsAndLogsOnlyANewEndpoint) {
  router.upnp = {Mapping{"81.2.3.4:47800", kUpnp}, Mapping{"81.2.3.4:47800", kUpnp},
                 Mapping{"81.2.3.9:47800", kUpnp}};
  mapper.round();
  EXPECT_EQ(mapper.external_endpoint(), "81.2.3.4:47800");
  EXPECT_EQ(mapper.mapping_method(), kUpnp);
  EXPECT_EQ(lines, std::vector<std::string>{"port mapping (Upnp): reachable from the internet at 81.2.3.4:47800"});

  for (int i = 0; i < 80; ++i) after(15s);  // 1200 s: no new attempt yet
  EXPECT_EQ(router.upnp_calls, 1);
  after(15s);  // 1215 s
  EXPECT_EQ(router.upnp_calls, 2);
  EXPECT_EQ(lines.size(), 1u) << "the same endpoint is not logged again";
  after(1201s);
  EXPECT_EQ(mapper.external_endpoint(), "81.2.3.9:47800");
  EXPECT_EQ(lines.back(), "port mapping (Upnp): reachable from the internet at 81.2.3.9:47800");
  EXPECT_EQ(router.nat_pmp_calls, 0) << "NAT-PMP is tried only after UPnP failed";
}

TEST_F(LoopFixture, NatPmpAfterUpnpFailsAndBothTextsWhenBothFail) {
  router.upnp = {std::unexpected(std::string("no UPnP router found")),
                 std::unexpected(std::string("no UPnP router found"))};
  router.nat_pmp = {Mapping{"81.2.3.4:50000", kNatPmp},
                    std::unexpected(std::string("no NAT-PMP router"))};
  mapper.round();
  EXPECT_EQ(mapper.external_endpoint(), "81.2.3.4:50000");
  EXPECT_EQ(lines.back(),
            "port mapping (NatPmp(192.168.1.1)): reachable from the internet at 81.2.3.4:50000");

  after(1201s);  // the renewal fails: the endpoint goes at once, the method stays
  EXPECT_EQ(lines.back(), "port mapping: no UPnP router found; NAT-PMP: no NAT-PMP router");
  EXPECT_EQ(mapper.external_endpoint(), std::nullopt);
  EXPECT_EQ(mapper.mapping_method(), kNatPmp);
}

TEST_F(LoopFixture, WithdrawnConsentRemovesOnceAndRenewedConsentMapsAtOnce) {
  router.upnp = {Mapping{"81.2.3.4:47800", kUpnp}, Mapping{"81.2.3.4:47800", kUpnp}};
  mapper.round();
  consented = false;
  after(15s);
  EXPECT_EQ(router.removed, std::vector<MappingMethod>{kUpnp});
  EXPECT_EQ(mapper.external_endpoint(), std::nullopt);
  EXPECT_EQ(mapper.mapping_method(), std::nullopt);
  EXPECT_EQ(lines.back(), "UPnP: mapping removed");
  after(15s);
  EXPECT_EQ(router.removed.size(), 1u);

  consented = true;
  after(15s);  // well within 1200 s of the first attempt, yet mapped again at once
  EXPECT_EQ(router.upnp_calls, 2);
  EXPECT_EQ(mapper.external_endpoint(), "81.2.3.4:47800");
}

TEST_F(LoopFixture, WithdrawnConsentAfterAFailedRenewalRemovesNothing) {
  router.upnp = {Mapping{"81.2.3.4:47800", kUpnp}, std::unexpected(std::string("/ctl failed"))};
  router.nat_pmp = {std::unexpected(std::string("no NAT-PMP router"))};
  mapper.round();
  after(1201s);
  consented = false;
  after(15s);
  EXPECT_TRUE(router.removed.empty());
  // Quit removes only with an endpoint stored, too.
  mapper.remove_at_quit();
  EXPECT_TRUE(router.removed.empty());
}

TEST_F(LoopFixture, QuitRemovesAndTheLoopStoresNothingAfterIt) {
  router.upnp = {Mapping{"81.2.3.4:47800", kUpnp}, Mapping{"81.2.3.4:47800", kUpnp}};
  mapper.round();
  mapper.remove_at_quit();
  EXPECT_EQ(router.removed, std::vector<MappingMethod>{kUpnp});
  EXPECT_EQ(mapper.external_endpoint(), std::nullopt);
  after(1201s);
  EXPECT_EQ(mapper.external_endpoint(), std::nullopt);
  EXPECT_EQ(mapper.mapping_method(), std::nullopt);
}

TEST(PortMapperThreads, QuitDuringAnAttemptRemovesOnceAndKeepsNothing) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> removals{0};
  MappingBackend b;
  b.upnp_attempt = [&]() -> std::expected<Mapping, std::string> {
    entered.set_value();
    released.wait();
    return Mapping{"81.2.3.4:47800", kUpnp};
  };
  b.nat_pmp_attempt = [] { return std::unexpected(std::string("unused")); };
  b.remove = [&](const MappingMethod&) { ++removals; };
  PortMapper mapper(std::move(b), [] { return true; }, [](std::string_view) {});
  std::jthread loop([&] { mapper.round(); });
  entered.get_future().wait();
  mapper.remove_at_quit();  // nothing stored yet: nothing to remove
  release.set_value();
  loop.join();
  EXPECT_EQ(mapper.external_endpoint(), std::nullopt);
  EXPECT_EQ(removals.load(), 0);
}

TEST(PortMapperThreads, WakeEndsTheWaitAndStopEndsTheLoop) {
  std::atomic<int> rounds{0};
  std::atomic<bool> consent{false};
  MappingBackend b;
  b.upnp_attempt = [&]() -> std::expected<Mapping, std::string> {
    return Mapping{"81.2.3.4:47800", kUpnp};
  };
  b.nat_pmp_attempt = [] { return std::unexpected(std::string("unused")); };
  PortMapper mapper(std::move(b), [&] { ++rounds; return consent.load(); }, [](std::string_view) {});
  std::jthread loop([&](std::stop_token stop) { mapper.run(stop); });
  while (rounds.load() < 1) std::this_thread::yield();
  consent = true;
  mapper.wake();  // the tray's UPnP entry: no 15 s wait for the mapping
  while (!mapper.external_endpoint()) std::this_thread::sleep_for(1ms);
  loop.request_stop();
  loop.join();
  EXPECT_EQ(mapper.external_endpoint(), "81.2.3.4:47800");
}

}  // namespace
}  // namespace pellux::host::net
