#include "net/ip_address.h"

#include <gtest/gtest.h>

namespace pellux::host::net {
namespace {

TEST(IpAddress, ParsesAndWritesTheCanonicalText) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  const Case cases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"192.168.1.20", "192.168.1.20"},
      {"255.255.255.255", "255.255.255.255"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      // a single zero group is not compressed
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      // the longest run is compressed, the first one on a tie
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"fe80::1:2", "fe80::1:2"},
      {"2001:4860:4860::8888", "2001:4860:4860::8888"},
      // IPv4-mapped addresses keep the dotted form; other embedded forms do not
      {"::ffff:192.0.2.128", "::ffff:192.0.2.128"},
      {"::FFFF:c000:0280", "::ffff:192.0.2.128"},
      {"::192.0.2.128", "::c000:280"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
  };
  for (const auto& c : cases) {
    const auto address = IpAddress::parse(c.text);
    ASSERT_TRUE(address.has_value()) << c.text;
    EXPECT_EQ(address->to_string(), c.canonical) << c.text;
    EXPECT_EQ(IpAddress::parse(c.canonical), address) << c.canonical;
  }
}

TEST(IpAddress, RejectsAnythingElse) {
  for (const char* text : {"",
                           "1.2.3",
                           "1.2.3.4.5",
                           "256.1.1.1",
                           "1.2.3.-4",
                           "01.2.3.4",
                           "1.2.3.4 ",
                           " 1.2.3.4",
                           "1..2.3",
                           "1.2.3.4.",
                           "0x1.2.3.4",
                           ":",
                           ":::",
                           "1:::2",
                           "1::2::3",
                           "::1::",
                           ":1::",
                           "1::2:",
                           "1:2:3:4:5:6:7:8:9",
                           "1:2:3:4:5:6:7",
                           "1:2:3:4:5:6:7:8::",
                           "12345::",
                           "g::",
                           "1.2.3.4::",
                           "::ffff:1.2.3",
                           "::ffff:1.2.3.256",
                           "fe80::1%eth0",
                           "[::1]",
                           "1:2:3:4:5:6:7:1.2.3.4"}) {
    EXPECT_EQ(IpAddress::parse(text), std::nullopt) << text;
  }
}

TEST(AddressScope, FollowsTheRangesOfBothFamilies) {
  struct Case {
    const char* address;
    AddressScope scope;
  };
  using enum AddressScope;
  const Case cases[] = {
      {"10.0.0.1", Local},
      {"10.255.255.255", Local},
      {"127.0.0.1", Local},
      {"172.15.255.255", Global},
      {"172.16.0.0", Local},
      {"172.31.255.255", Local},
      {"172.32.0.0", Global},
      {"192.168.1.20", Local},
      {"192.169.0.1", Global},
      {"192.0.2.1", Global},
      {"169.254.10.1", Local},
      {"169.255.0.1", Global},
      {"0.0.0.0", Local},
      {"0.0.0.1", Global},
      {"100.63.255.255", Global},
      {"100.64.0.0", Overlay},
      {"100.101.1.2", Overlay},
      {"100.127.255.255", Overlay},
      {"100.128.0.0", Global},
      {"8.8.8.8", Global},
      {"224.0.0.251", Global},
      {"255.255.255.255", Global},
      {"::ffff:10.1.2.3", Local},
      {"::ffff:100.64.1.1", Overlay},
      {"::ffff:8.8.8.8", Global},
      {"::ffff:0.0.0.0", Local},
      {"fd7a:115c:a1e0::1", Overlay},
      {"fd7a:115c:a1e0:ffff::1", Overlay},
      {"fd7a:115c:a1e1::1", Local},
      {"fd00::1", Local},
      {"fc00::1", Local},
      {"fe00::1", Global},
      {"fe80::1", Local},
      {"febf:ffff::1", Local},
      {"fec0::1", Global},
      {"ff02::1", Global},
      {"::1", Local},
      {"::", Local},
      {"::2", Global},
      {"2001:db8::1", Global},
      {"2a00:1450:4001:82b::200e", Global},
  };
  for (const auto& c : cases) {
    const auto address = IpAddress::parse(c.address);
    ASSERT_TRUE(address.has_value()) << c.address;
    EXPECT_EQ(address_scope(*address), c.scope) << c.address;
  }
}

TEST(EndpointText, BracketsIpv6Only) {
  EXPECT_EQ(endpoint_text(IpAddress::v4(192, 168, 1, 20), 47800), "192.168.1.20:47800");
  EXPECT_EQ(endpoint_text(*IpAddress::parse("2001:db8::5"), 47800), "[2001:db8::5]:47800");
  EXPECT_EQ(endpoint_text(IpAddress::v4(10, 0, 0, 1), 0), "10.0.0.1:0");
}

}  // namespace
}  // namespace pellux::host::net
