#include "os/adapter_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellux::host::os {
namespace {

using Mac = std::vector<std::uint8_t>;
const Mac kMac{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};

TEST(KeepWindowsAdapter, KeepsOnlyOperationalEthernetAndWifiWithARealMac) {
  struct Case {
    const char* what;
    bool up;
    std::uint32_t if_type;
    Mac mac;
    bool kept;
  };
  const Case cases[] = {
      {"ethernet up", true, 6, kMac, true},
      {"wi-fi up", true, 71, kMac, true},
      {"ethernet down", false, 6, kMac, false},
      {"loopback", true, 24, kMac, false},
      {"tunnel", true, 131, kMac, false},
      {"ppp", true, 23, kMac, false},
      {"all-zero mac", true, 6, Mac(6, 0), false},
      {"8-byte address", true, 6, Mac{1, 2, 3, 4, 5, 6, 7, 8}, false},
      {"no address", true, 71, Mac{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_windows_adapter(c.up, c.if_type, c.mac), c.kept) << c.what;
  }
}

LinuxLink link(std::string name, std::uint32_t type, std::string operstate, bool up, bool running,
               Mac mac, std::vector<Ipv4Assignment> ipv4 = {}) {
  return LinuxLink{std::move(name), type,           std::move(operstate), up,
                   running,         std::move(mac), std::move(ipv4)};
}

TEST(SelectLinuxAdapters, RecordedMachineGivesEthernetAndWifiInOrder) {
  // Recorded from a laptop with Docker and a VPN: ARPHRD types 772 loopback, 1 Ethernet
  // (Wi-Fi included), 65534 raw IP tunnel (WireGuard, tun), 512 PPP.
  const Ipv4Assignment lan{{192, 168, 1, 20}, 24};
  const Ipv4Assignment second{{10, 1, 2, 3}, 8};
  const std::vector<LinuxLink> links = {
      link("lo", 772, "unknown", true, true, Mac(6, 0), {{{127, 0, 0, 1}, 8}}),
      link("enp3s0", 1, "down", true, false, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}),
      link("wlp2s0", 1, "up", true, true, kMac, {lan, second}),
      link("docker0", 1, "down", true, false, {0x02, 0x42, 0xac, 0x11, 0, 2},
           {{{172, 17, 0, 1}, 16}}),
      link("wg0", 65534, "unknown", true, true, {}, {{{100, 101, 1, 2}, 32}}),
      link("ppp0", 512, "unknown", true, true, {}, {{{10, 64, 0, 9}, 32}}),
      link("tap0", 1, "up", true, true, Mac(6, 0)),
      link("wlan1", 1, "dormant", true, true, {2, 0, 0, 0, 0, 9}),
      link("eth9", 1, "up", true, true, {2, 0, 0, 0, 0, 7}),
  };
  const auto adapters = select_linux_adapters(links);
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0], (AdapterInfo{{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, {lan, second}}));
  EXPECT_EQ(adapters[1], (AdapterInfo{{2, 0, 0, 0, 0, 7}, {}}));
}

TEST(KeepLinuxLink, UnknownStateCountsOnlyWhenUpWithCarrier) {
  struct Case {
    const char* operstate;
    bool up;
    bool running;
    bool kept;
  };
  const Case cases[] = {
      {"up", true, true, true},
      {"unknown", true, true, true},
      {"unknown", true, false, false},
      {"unknown", false, false, false},
      {"lowerlayerdown", true, false, false},
      {"notpresent", true, true, false},
      {"testing", true, true, false},
      {"", true, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_linux_link(link("x", 1, c.operstate, c.up, c.running, kMac)), c.kept)
        << c.operstate << " up=" << c.up << " running=" << c.running;
  }
}

TEST(PrefixLengthOf, CountsLeadingOnes) {
  struct Case {
    Ipv4Bytes mask;
    int prefix;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0},        {{255, 0, 0, 0}, 8},        {{255, 255, 240, 0}, 20},
      {{255, 255, 255, 0}, 24}, {{255, 255, 255, 254}, 31}, {{255, 255, 255, 255}, 32},
      {{128, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(prefix_length_of(c.mask), c.prefix);
}

// /proc/net/route as a little-endian machine writes it.
constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(DefaultGatewayFromProcRoute, PicksTheUpGatewayDefaultRouteWithTheLowestMetric) {
  const std::string table = std::string(kHeader) +
                            // a VPN's half-default 0.0.0.0/1 is not the default route
                            "wg0\t00000000\t0100400A\t0003\t0\t0\t0\t00000080\t0\t0\t0\n"
                            // a default route without a gateway (point-to-point) does not count
                            "ppp0\t00000000\t00000000\t0001\t0\t0\t10\t00000000\t0\t0\t0\n"
                            // a default route that is not up does not count
                            "eth1\t00000000\t0101A8C0\t0002\t0\t0\t5\t00000000\t0\t0\t0\n"
                            "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                            "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                            "eth0\t000200C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
  EXPECT_EQ(default_gateway_from_proc_route(table, true), (Ipv4Bytes{192, 0, 2, 1}));
}

TEST(DefaultGatewayFromProcRoute, NothingWithoutADefaultRoute) {
  EXPECT_EQ(default_gateway_from_proc_route("", true), std::nullopt);
  EXPECT_EQ(default_gateway_from_proc_route(kHeader, true), std::nullopt);
  const std::string only_lan =
      std::string(kHeader) + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  EXPECT_EQ(default_gateway_from_proc_route(only_lan, true), std::nullopt);
  const std::string garbled =
      std::string(kHeader) + "eth0\t0000000G\t0101A8C0\t0003\t0\t0\t0\t00000000\n";
  EXPECT_EQ(default_gateway_from_proc_route(garbled, true), std::nullopt);
}

TEST(DefaultGatewayFromProcRoute, ReadsWordsInTheWritersByteOrder) {
  const std::string table =
      std::string(kHeader) + "eth0\t00000000\tC0A80101\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  EXPECT_EQ(default_gateway_from_proc_route(table, false), (Ipv4Bytes{192, 168, 1, 1}));
  EXPECT_EQ(default_gateway_from_proc_route(table, true), (Ipv4Bytes{1, 1, 168, 192}));
}

// GetAdaptersAddresses' buffer protocol, with a scripted system.
struct ScriptedQuery {
  std::vector<SizedCallResult> answers;
  std::vector<std::uint32_t> offered;
  SizedCallResult operator()(std::uint64_t*, std::uint32_t size) {
    offered.push_back(size);
    return answers.at(offered.size() - 1);
  }
};

TEST(QueryWithGrowingBuffer, GrowsToTheAskedSizeRoundedToEightAtMostThreeCalls) {
  constexpr std::uint32_t kOverflow = 111;
  struct Case {
    const char* what;
    std::vector<SizedCallResult> answers;
    bool succeeds;
    std::vector<std::uint32_t> offered;
  };
  const Case cases[] = {
      {"first buffer fits", {{0, 0}}, true, {16384}},
      {"one overflow", {{kOverflow, 20001}, {0, 0}}, true, {16384, 20008}},
      {"two overflows",
       {{kOverflow, 20000}, {kOverflow, 30003}, {0, 0}},
       true,
       {16384, 20000, 30008}},
      {"three overflows",
       {{kOverflow, 20000}, {kOverflow, 30000}, {kOverflow, 40000}},
       false,
       {16384, 20000, 30000}},
      {"other error", {{8, 0}}, false, {16384}},
  };
  for (const auto& c : cases) {
    ScriptedQuery query{c.answers, {}};
    const auto buffer = query_with_growing_buffer(16384, 3, std::ref(query));
    EXPECT_EQ(buffer.has_value(), c.succeeds) << c.what;
    EXPECT_EQ(query.offered, c.offered) << c.what;
  }
}

}  // namespace
}  // namespace pellux::host::os
