#include "endpoint.h"

#include <gtest/gtest.h>

namespace pellux::client {
namespace {

struct Good {
  const char* text;
  const char* host;
  std::uint16_t port;
};

TEST(ParseEndpoint, ReadsNamesAddressesAndPorts) {
  const Good cases[] = {
      {"studio-pc", "studio-pc", 47800},
      {"studio-pc:47801", "studio-pc", 47801},
      {"192.168.1.20", "192.168.1.20", 47800},
      {"192.168.1.20:1", "192.168.1.20", 1},
      {"10.0.0.1:65535", "10.0.0.1", 65535},
      {"[::1]:47801", "::1", 47801},
      {"[fe80::1%eth0]", "fe80::1%eth0", 47800},
      {"fe80::1", "fe80::1", 47800},  // bare IPv6: no port can follow
  };
  for (const auto& c : cases) {
    auto e = parse_endpoint(c.text);
    ASSERT_TRUE(e.has_value()) << c.text << ": " << e.error();
    EXPECT_EQ(e->host, c.host) << c.text;
    EXPECT_EQ(e->port, c.port) << c.text;
    // What to_string writes reads back to the same endpoint.
    EXPECT_EQ(parse_endpoint(to_string(*e)), e) << c.text;
  }
}

struct Bad {
  const char* text;
  const char* error;
};

TEST(ParseEndpoint, RefusesBadInputWithItsReason) {
  const Bad cases[] = {
      {"", "bad address: empty host"},
      {":47800", "bad address `:47800`: empty host"},
      {"[]:47800", "bad address `[]:47800`: empty host"},
      {"host:", "bad address `host:`: missing port after `:`"},
      {"host:0", "bad address `host:0`: port must be 1 to 65535"},
      {"host:65536", "bad address `host:65536`: port must be 1 to 65535"},
      {"host:99999999999999999999", "bad address `host:99999999999999999999`: port must be 1 to 65535"},
      {"host:+80", "bad address `host:+80`: port must be 1 to 65535"},
      {"host:80x", "bad address `host:80x`: port must be 1 to 65535"},
      {"[::1", "bad address `[::1`: missing `]`"},
      {"[::1]80", "bad address `[::1]80`: expected `:port` after `]`"},
      {"[::1]:", "bad address `[::1]:`: missing port after `:`"},
  };
  for (const auto& c : cases) {
    auto e = parse_endpoint(c.text);
    ASSERT_FALSE(e.has_value()) << c.text;
    EXPECT_EQ(e.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace pellux::client
