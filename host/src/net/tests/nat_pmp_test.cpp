#include "net/nat_pmp.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace pellux::host::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(NatPmpRequests, BytesOnTheWire) {
  EXPECT_EQ(nat_pmp_address_request(), (std::array<std::uint8_t, 2>{0, 0}));
  // Internal and suggested external port 47800 (0xBAB8), lifetime 3600 (0x0E10).
  EXPECT_EQ(nat_pmp_map_request(47800),
            (std::array<std::uint8_t, 12>{0, 2, 0, 0, 0xBA, 0xB8, 0xBA, 0xB8, 0, 0, 0x0E, 0x10}));
  EXPECT_EQ(nat_pmp_delete_request(47800),
            (std::array<std::uint8_t, 12>{0, 2, 0, 0, 0xBA, 0xB8, 0, 0, 0, 0, 0, 0}));
}

Bytes address_reply(std::uint16_t result, std::array<std::uint8_t, 4> address) {
  return {0, 128, static_cast<std::uint8_t>(result >> 8), static_cast<std::uint8_t>(result),
          0, 0, 0x1c, 0x20, address[0], address[1], address[2], address[3]};
}

TEST(NatPmpReplies, AddressReply) {
  struct Case {
    const char* what;
    Bytes reply;
    std::string error;  // empty: success with 81.2.3.4
  };
  const Case cases[] = {
      {"success", address_reply(0, {81, 2, 3, 4}), ""},
      {"longer than needed", [] { auto b = address_reply(0, {81, 2, 3, 4}); b.push_back(9); return b; }(), ""},
      {"turned off", address_reply(2, {0, 0, 0, 0}), "NAT-PMP is turned off on the router"},
      {"no internet", address_reply(3, {0, 0, 0, 0}), "router has no internet connection"},
      {"other code", address_reply(5, {0, 0, 0, 0}), "NAT-PMP refused (5)"},
      {"code above 255", address_reply(0x0102, {0, 0, 0, 0}), "NAT-PMP refused (258)"},
      {"short", Bytes{0, 128, 0, 0, 0, 0, 0, 0, 81, 2, 3}, "unexpected NAT-PMP reply"},
      {"version 1", [] { auto b = address_reply(0, {81, 2, 3, 4}); b[0] = 1; return b; }(),
       "unexpected NAT-PMP reply"},
      {"opcode of a map reply", [] { auto b = address_reply(0, {81, 2, 3, 4}); b[1] = 130; return b; }(),
       "unexpected NAT-PMP reply"},
      {"our own request echoed", Bytes{0, 0}, "unexpected NAT-PMP reply"},
      {"empty", Bytes{}, "unexpected NAT-PMP reply"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_address_reply(c.reply);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.what << ": " << parsed.error();
      EXPECT_EQ(*parsed, IpAddress::v4(81, 2, 3, 4)) << c.what;
    } else {
      ASSERT_FALSE(parsed) << c.what;
      EXPECT_EQ(parsed.error(), c.error) << c.what;
    }
  }
}

TEST(NatPmpReplies, MapReply) {
  const Bytes ok{0, 130, 0, 0, 0, 0, 0, 1, 0xBA, 0xB8, 0xC3, 0x50, 0, 0, 0x0E, 0x10};
  const auto parsed = parse_map_reply(ok);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, (NatPmpMapping{47800, 50000, 3600}));

  Bytes refused = ok;
  refused[3] = 3;
  EXPECT_EQ(parse_map_reply(refused).error(), "router has no internet connection");
  EXPECT_EQ(parse_map_reply(Bytes(ok.begin(), ok.begin() + 15)).error(), "unexpected NAT-PMP reply");
  Bytes udp = ok;
  udp[1] = 129;  // the reply to a UDP map request is not ours
  EXPECT_EQ(parse_map_reply(udp).error(), "unexpected NAT-PMP reply");
}

}  // namespace
}  // namespace pellux::host::net
