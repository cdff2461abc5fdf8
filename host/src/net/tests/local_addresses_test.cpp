#include "net/local_addresses.h"

#include <gtest/gtest.h>

namespace pellux::host::net {
namespace {

std::optional<IpAddress> ip(const char* text) { return IpAddress::parse(text); }

TEST(ReachableAddresses, ListsLanOverlayGlobalIpv6AndTheMappedEndpointInOrder) {
  struct Case {
    const char* what;
    RouteProbes probes;
    std::optional<std::string> mapped;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no network at all", {}, std::nullopt, {}},
      {"both probes pick the same LAN address",
       {ip("192.168.1.20"), ip("192.168.1.20"), std::nullopt},
       std::nullopt,
       {"192.168.1.20:47800"}},
      {"LAN and overlay sort as text",
       {ip("100.101.1.2"), ip("192.168.1.20"), std::nullopt},
       std::nullopt,
       {"100.101.1.2:47800", "192.168.1.20:47800"}},
      {"sorted whichever probe found which",
       {ip("192.168.1.20"), ip("100.101.1.2"), std::nullopt},
       std::nullopt,
       {"100.101.1.2:47800", "192.168.1.20:47800"}},
      {"unusable sources are left out",
       {ip("0.0.0.0"), ip("127.0.0.1"), std::nullopt},
       std::nullopt,
       {}},
      {"the rest of 127/8 too",
       {ip("127.1.2.3"), ip("10.0.0.4"), std::nullopt},
       std::nullopt,
       {"10.0.0.4:47800"}},
      {"global IPv6 in brackets after IPv4",
       {std::nullopt, ip("192.168.1.20"), ip("2001:db8:1::5")},
       std::nullopt,
       {"192.168.1.20:47800", "[2001:db8:1::5]:47800"}},
      {"link-local IPv6 is not listed",
       {std::nullopt, std::nullopt, ip("fe80::1c2:3ff:fe44:5566")},
       std::nullopt,
       {}},
      {"unique-local IPv6 is not listed",
       {std::nullopt, std::nullopt, ip("fd12:3456::9")},
       std::nullopt,
       {}},
      {"overlay IPv6 is not listed",
       {std::nullopt, std::nullopt, ip("fd7a:115c:a1e0::9")},
       std::nullopt,
       {}},
      {"the mapped endpoint comes last",
       {ip("100.101.1.2"), ip("192.168.1.20"), ip("2001:db8::7")},
       "203.0.113.9:51000",
       {"100.101.1.2:47800", "192.168.1.20:47800", "[2001:db8::7]:47800", "203.0.113.9:51000"}},
      {"the mapped endpoint alone", {}, "203.0.113.9:47800", {"203.0.113.9:47800"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reachable_addresses_from(c.probes, 47800, c.mapped), c.expected) << c.what;
  }
}

TEST(LocalIpv4, OnlyAUsableIpv4Source) {
  EXPECT_EQ(local_ipv4_from(ip("192.168.1.20")), ip("192.168.1.20"));
  EXPECT_EQ(local_ipv4_from(ip("100.101.1.2")), ip("100.101.1.2"));
  for (const auto& unusable : {ip("0.0.0.0"), ip("127.0.0.1"), ip("127.255.0.9"), ip("2001:db8::1"),
                               std::optional<IpAddress>()}) {
    EXPECT_EQ(local_ipv4_from(unusable), std::nullopt);
  }
}

TEST(LocalAddressText, TheReportedSourceOrAnEmDash) {
  EXPECT_EQ(local_address_text_from(ip("192.168.1.20")), "192.168.1.20");
  // no filtering: whatever the system reported
  EXPECT_EQ(local_address_text_from(ip("127.0.0.1")), "127.0.0.1");
  EXPECT_EQ(local_address_text_from(std::nullopt), "\xE2\x80\x94");
}

TEST(DefaultGateway, TheNextHopUnlessThereIsNone) {
  EXPECT_EQ(default_gateway_from(ip("192.168.1.1")), IpAddress::v4(192, 168, 1, 1));
  for (const auto& none : {std::optional<IpAddress>(), ip("0.0.0.0")}) {
    EXPECT_EQ(default_gateway_from(none), std::unexpected(std::string("no default gateway")));
  }
}

TEST(ReachableAddresses, AsksTheProviderForTheMappedEndpoint) {
  const auto list = reachable_addresses(
      47800, []() -> std::optional<std::string> { return std::string("203.0.113.9:47800"); });
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back(), "203.0.113.9:47800");
  // no provider: no mapped entry
  for (const auto& entry : reachable_addresses(47800, nullptr))
    EXPECT_NE(entry, "203.0.113.9:47800");
}

}  // namespace
}  // namespace pellux::host::net
