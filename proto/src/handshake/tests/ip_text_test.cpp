/*
 * Checks that IP address text is parsed strictly into a family and bytes, and is written back in
 * one canonical form.
 */
#include "handshake/ip_text.h"

#include <gtest/gtest.h>

namespace pellux::proto {
namespace {

TEST(IpTextTest, CanonicalForms) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:DB8::A", "2001:db8::a"},
      // The longest zero run is compressed; of equal runs the first; a single zero never.
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"0:0:1:0:0:0:0:0", "0:0:1::"},
      {"::", "::"},
      {"::1", "::1"},
      {"fe80::", "fe80::"},
      {"0000:0000:0000:0000:0000:0000:0000:0001", "::1"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::ffff:c000:0201", "::ffff:192.0.2.1"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto address = parse_ip_address(c.in);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(format_ip_address(*address), c.out);
    // The canonical text reads back to the same address.
    EXPECT_EQ(parse_ip_address(format_ip_address(*address)), address);
  }
}

// Bytes are in network order. In ff02::1:2 the last two groups fill bytes 12 to 15 as 00 01 00 02,
// so the values show up at 13 and 15.
TEST(IpTextTest, FamilyAndBytes) {
  auto v4 = parse_ip_address("10.1.2.3");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->family, IpAddress::Family::V4);
  EXPECT_EQ(v4->bytes[0], 10);
  EXPECT_EQ(v4->bytes[3], 3);
  auto v6 = parse_ip_address("ff02::1:2");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->family, IpAddress::Family::V6);
  EXPECT_EQ(v6->bytes[0], 0xff);
  EXPECT_EQ(v6->bytes[1], 0x02);
  EXPECT_EQ(v6->bytes[13], 0x01);
  EXPECT_EQ(v6->bytes[15], 0x02);
}

// Zones, brackets, ports, trailing spaces and leading zeros in dotted parts are refused. A :: must
// replace at least one group, so it fails after eight groups but is accepted after seven, and a
// dotted tail after seven groups would make nine.
TEST(IpTextTest, RefusedTexts) {
  const char* const cases[] = {
      "",           "1.2.3",          "1.2.3.4.5",     "256.1.1.1",       "1.2.3.4 ",
      "01.2.3.4",   "1..2.3",         "1.2.3.",        "-1.2.3.4",        "1.2.3.0x4",
      "example.com", ":",             ":::",           "1::2::3",         "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8", "12345::",  ":1::",
      "1::2:",      "g::",            "fe80::1%eth0",  "[::1]",           "1.2.3.4::",
      "::1.2.3",    "::1.2.3.4:5",    "1:2:3:4:5:6:7:1.2.3.4",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_ip_address(text).has_value()) << text;
}

}  // namespace
}  // namespace pellux::proto
