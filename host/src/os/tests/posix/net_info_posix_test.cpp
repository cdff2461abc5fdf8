#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fmt/format.h"
#include "os/net_info.h"
#include "os/tests/posix/netns_fixture.h"

namespace pellux::host::os {
namespace {

std::string describe(const std::vector<AdapterInfo>& adapters) {
  std::vector<std::string> lines;
  for (const auto& a : adapters) {
    std::string line = fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", a.mac[0], a.mac[1],
                                   a.mac[2], a.mac[3], a.mac[4], a.mac[5]);
    for (const auto& ip : a.ipv4) {
      line += fmt::format(" {}.{}.{}.{}/{}", ip.address[0], ip.address[1], ip.address[2],
                          ip.address[3], ip.prefix_length);
    }
    lines.push_back(line);
  }
  // The kernel numbers a veth pair's ends in an order of its own; compare as a set.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string text_of(const std::optional<Ipv4Bytes>& a) {
  if (!a) return "none";
  return fmt::format("{}.{}.{}.{}", (*a)[0], (*a)[1], (*a)[2], (*a)[3]);
}

TEST(RouteProbe, LoopbackTargetGivesTheLoopbackSource) {
  EXPECT_EQ(route_probe_v4(Ipv4Endpoint{{127, 0, 0, 1}, 9}), (Ipv4Bytes{127, 0, 0, 1}));
}

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing_netns::unavailable_reason()) GTEST_SKIP() << *reason;
  }
  std::string run(const std::vector<std::string>& setup, const std::function<std::string()>& body) {
    std::string failure;
    auto out = testing_netns::run_in_fresh_netns(setup, body, &failure);
    if (!out) {
      if (failure.starts_with("unshare"))
        skipped_ = "cannot create a network namespace here";
      else
        ADD_FAILURE() << failure;
      return {};
    }
    return *out;
  }
  std::string skipped_;
};

TEST_F(NetnsTest, NoNetworkGivesNoAdaptersRoutesOrSources) {
  const std::string out = run({}, [] {
    return fmt::format("{}|{}|{}", describe(adapters()), text_of(default_gateway_v4()),
                       text_of(route_probe_v4(Ipv4Endpoint{{8, 8, 8, 8}, 80})));
  });
  if (!skipped_.empty()) GTEST_SKIP() << skipped_;
  EXPECT_EQ(out, "|none|none");
}

TEST_F(NetnsTest, KeepsOperationalEthernetLinksWithTheirAddressesAndFindsTheGateway) {
  const std::vector<std::string> setup = {
      "ip link set lo up",
      // an operational veth pair; one end carries two addresses
      "ip link add v0 address 02:00:00:00:00:01 type veth peer name v1 address 02:00:00:00:00:02",
      "ip addr add 192.168.77.2/24 dev v0",
      "ip addr add 10.9.8.7/8 dev v0",
      "ip link set v0 up",
      "ip link set v1 up",
      // a veth whose peer is down: v2 is "lowerlayerdown", v3 "down"
      "ip link add v2 address 02:00:00:00:00:03 type veth peer name v3 address 02:00:00:00:00:04",
      "ip link set v2 up",
      // a driver without operational state: "unknown", up and running
      "ip link add i0 address 02:00:00:00:00:05 type ifb",
      "ip addr add 172.20.1.1/31 dev i0",
      "ip link set i0 up",
      // a tunnel: not Ethernet
      "ip tuntap add mode tun tun0",
      "ip link set tun0 up",
      // two default routes; the lower metric wins
      "ip route add default via 192.168.77.1 dev v0 metric 600",
      "ip route add default via 10.0.0.1 dev v0 metric 50",
  };
  const std::string out = run(setup, [] {
    return fmt::format("{}|{}|{}|{}", describe(adapters()), text_of(default_gateway_v4()),
                       text_of(route_probe_v4(Ipv4Endpoint{{8, 8, 8, 8}, 80})),
                       text_of(route_probe_v4(Ipv4Endpoint{{192, 168, 77, 50}, 9})));
  });
  if (!skipped_.empty()) GTEST_SKIP() << skipped_;
  EXPECT_EQ(out,
            "02:00:00:00:00:01 192.168.77.2/24 10.9.8.7/8\n"
            "02:00:00:00:00:02\n"
            "02:00:00:00:00:05 172.20.1.1/31\n"
            "|10.0.0.1|10.9.8.7|192.168.77.2");
}

TEST_F(NetnsTest, Ipv6ProbeGivesTheSourceOfTheIpv6Route) {
  const std::vector<std::string> setup = {
      "ip link add v0 type veth peer name v1",
      "ip link set v0 up",
      "ip link set v1 up",
      "ip -6 addr add 2001:db8::5/64 dev v0 nodad",
      "ip -6 route add default via 2001:db8::1 dev v0",
  };
  const std::string out = run(setup, [] {
    Ipv6Endpoint target;
    target.address = {0x20, 0x01, 0x48, 0x60, 0x48, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x88};
    target.port = 53;
    const auto source = route_probe_v6(target);
    if (!source) return std::string("none");
    std::string hex;
    for (auto b : *source) hex += fmt::format("{:02x}", b);
    return hex;
  });
  if (!skipped_.empty()) GTEST_SKIP() << skipped_;
  EXPECT_EQ(out, "20010db8000000000000000000000005");
}

}  // namespace
}  // namespace pellux::host::os
