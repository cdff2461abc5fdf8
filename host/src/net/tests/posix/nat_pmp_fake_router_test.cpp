// NAT-PMP against a fake gateway on the loopback address, and the port-mapping loop with
// the system's backends against the fake routers.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "net/nat_pmp.h"
#include "net/port_mapping.h"
#include "net/tests/posix/fake_router.h"

namespace pellux::host::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeUdpResponder;
using Reply = FakeUdpResponder::Reply;

// A silent gateway costs 50 + 100 + 200 = 350 ms with these waits. There must be three entries,
// because the cases that run into silence expect exactly three datagrams.
constexpr std::array<std::chrono::milliseconds, 3> kShortTries{50ms, 100ms, 200ms};

// Builds the 12-byte answer to an address request: version 0, opcode 128 (the request's 0 plus
// 128), the result code with its high byte first, four bytes of router uptime, then the address.
std::string address_reply(std::uint16_t result, std::array<std::uint8_t, 4> a) {
  const char bytes[12] = {0, char(128), char(result >> 8), char(result), 0, 0, 0, 1,
                          char(a[0]), char(a[1]), char(a[2]), char(a[3])};
  // The length is passed because the first byte is zero; built from the pointer alone, the string
  // would be empty.
  return std::string(bytes, 12);
}

// Builds the 16-byte answer to a map request, with opcode 130 (the request's 2 plus 128). Ports go
// high byte first, so 47800 becomes BA B8, and the last four bytes are a lifetime of 0x0E10 = 3600
// seconds.
std::string map_reply(std::uint16_t result, std::uint16_t internal, std::uint16_t external) {
  const char bytes[16] = {0, char(130), char(result >> 8), char(result), 0, 0, 0, 1,
                          char(internal >> 8), char(internal), char(external >> 8), char(external),
                          0, 0, 0x0E, 0x10};
  return std::string(bytes, 16);
}

// A gateway that answers the address request and the map request as told.
struct Gateway {
  // One reply with result 0 and a public address, so a test that changes nothing gets past the
  // address step and on to the map request.
  std::vector<Reply> on_address{{address_reply(0, {81, 2, 3, 4})}};
  std::function<std::vector<Reply>(std::uint16_t internal)> on_map = [](std::uint16_t internal) {
    return std::vector<Reply>{{map_reply(0, internal, internal)}};
  };
  // Declared after the two members its handler reads, so they exist before a request can arrive
  // and outlive the responder. The handler holds this, so a Gateway must stay where it was built.
  // It tells requests apart by length alone: 2 bytes ask for the address, 12 for a mapping.
  FakeUdpResponder udp{[this](const std::string& request) {
    if (request.size() == 2) return on_address;
    if (request.size() == 12) {
      // Bytes 4 and 5 hold the internal port, high byte first: 0xBA << 8 = 47616, and 47616 | 0xB8
      // = 47800. Without the casts to uint8_t a signed char would turn 0xBA negative and spoil the
      // sum.
      const auto internal = static_cast<std::uint16_t>((std::uint8_t(request[4]) << 8) | std::uint8_t(request[5]));
      return on_map(internal);
    }
    // An empty list means silence, so a request of another length would show up in a test as a
    // timeout.
    return std::vector<Reply>{};
  }};

  NatPmpOptions options() {
    NatPmpOptions o;
    o.gateway = [] { return std::expected<IpAddress, std::string>(IpAddress::v4(127, 0, 0, 1)); };
    o.port = udp.port();
    o.tries = kShortTries;
    return o;
  }
};

TEST(NatPmpClient, MapsAndReportsThePortTheRouterChose) {
  Gateway gateway;
  // The router grants 50000 instead of the 47800 asked for, so the endpoint below can only be
  // right if the client takes the port from the reply.
  gateway.on_map = [](std::uint16_t internal) { return std::vector<Reply>{{map_reply(0, internal, 50000)}}; };
  const auto mapped = nat_pmp_attempt(47800, gateway.options());
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(mapped->endpoint, "81.2.3.4:50000");
  EXPECT_EQ(mapped->method.debug_text(), "NatPmp(127.0.0.1)");
  const auto requests = gateway.udp.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], std::string("\0\0", 2));
  // Opcode 2 maps TCP; after two reserved bytes come the internal port, the suggested external
  // port (both 47800 = BA B8) and the lifetime 3600 = 0E 10. The length 12 is needed because of
  // the zero bytes inside.
  EXPECT_EQ(requests[1], std::string("\0\2\0\0\xBA\xB8\xBA\xB8\0\0\x0E\x10", 12));
}

TEST(NatPmpClient, FailuresAndWhatIsSentBeforeThem) {
  struct Case {
    const char* what;
    std::vector<Reply> on_address;
    std::vector<Reply> on_map;
    std::string error;
    std::size_t requests;  // datagrams the gateway received
  };
  // The datagram count shows where an attempt ended: 1 at the address reply, 2 at the map reply, 3
  // when no try brought a usable answer.
  const Case cases[] = {
      {"turned off: no map request", {{address_reply(2, {0, 0, 0, 0})}}, {}, "NAT-PMP is turned off on the router", 1},
      {"no internet connection", {{address_reply(3, {0, 0, 0, 0})}}, {}, "router has no internet connection", 1},
      {"shared address space: no map request", {{address_reply(0, {100, 64, 1, 1})}}, {},
       "router is behind another NAT (100.64.1.1)", 1},
      {"private external address", {{address_reply(0, {192, 168, 0, 1})}}, {},
       "router is behind another NAT (192.168.0.1)", 1},
      {"map refused", {{address_reply(0, {81, 2, 3, 4})}}, {{map_reply(4, 0, 0)}}, "NAT-PMP refused (4)", 2},
      {"map to port 0", {{address_reply(0, {81, 2, 3, 4})}}, {{map_reply(0, 47800, 0)}},
       "router did not map the port", 2},
      {"map of another internal port", {{address_reply(0, {81, 2, 3, 4})}}, {{map_reply(0, 47801, 47801)}},
       "router did not map the port", 2},
      {"garbage reply", {{"HTTP/1.1 200 OK\r\n\r\n"}}, {}, "unexpected NAT-PMP reply", 1},
      // The reply from 127.0.0.2 is not the gateway's: the client waits on, tries three
      // times and gives up.
      {"reply from the wrong address", {{address_reply(0, {81, 2, 3, 4}), true}}, {}, "no NAT-PMP router", 3},
      {"silent gateway", {}, {}, "no NAT-PMP router", 3},
  };
  for (const Case& c : cases) {
    Gateway gateway;
    gateway.on_address = c.on_address;
    // The port asked for is ignored, so a case can answer for 47801 or grant port 0. The reference
    // to c holds because the array outlives each gateway.
    gateway.on_map = [&c](std::uint16_t) { return c.on_map; };
    const auto mapped = nat_pmp_attempt(47800, gateway.options());
    ASSERT_FALSE(mapped) << c.what;
    EXPECT_EQ(mapped.error(), c.error) << c.what;
    EXPECT_EQ(gateway.udp.requests().size(), c.requests) << c.what;
  }
}

TEST(NatPmpClient, ASilentGatewayIsAskedThreeTimesWaiting250Then500Then1000Ms) {
  Gateway gateway;
  gateway.on_address = {};
  NatPmpOptions options = gateway.options();
  options.tries = kNatPmpTries;
  EXPECT_EQ(nat_pmp_attempt(47800, options).error(), "no NAT-PMP router");
  // Taken as soon as the attempt returns, so that the difference from the last arrival measures
  // the third wait.
  const auto end = std::chrono::steady_clock::now();
  const auto arrivals = gateway.udp.arrivals();
  ASSERT_EQ(arrivals.size(), 3u);
  // Lower bounds only: each try waits its whole time before the next one is sent. (The
  // fake notes arrivals as its thread wakes, a few milliseconds late at times, hence the
  // margin; a client that did not wait would send the three at once.)
  EXPECT_GE(arrivals[1] - arrivals[0], 225ms);
  EXPECT_GE(arrivals[2] - arrivals[1], 450ms);
  EXPECT_GE(end - arrivals[2], 900ms);
}

TEST(NatPmpClient, AGatewayOffTheLocalNetworkIsNeverContacted) {
  NatPmpOptions options;
  options.gateway = [] { return std::expected<IpAddress, std::string>(IpAddress::v4(8, 8, 8, 8)); };
  options.port = 9;  // would be discard, were anything sent
  EXPECT_EQ(nat_pmp_attempt(47800, options).error(), "gateway is not on the local network");
  // A failed gateway lookup passes its own text through unchanged as the attempt's error.
  options.gateway = [] { return std::expected<IpAddress, std::string>(std::unexpected(std::string("no default gateway"))); };
  EXPECT_EQ(nat_pmp_attempt(47800, options).error(), "no default gateway");
}

TEST(PortMappingLoop, SystemBackendsFallBackToNatPmpAndRemoveThere) {
  Gateway gateway;
  // Takes the search and never answers, so the UPnP half finds no router and the backend has to
  // turn to NAT-PMP.
  FakeUdpResponder no_upnp([](const std::string&) { return std::vector<Reply>{}; });
  UpnpOptions upnp;
  upnp.ssdp.group = IpAddress::v4(127, 0, 0, 1);
  upnp.ssdp.port = no_upnp.port();
  upnp.ssdp.idle = 200ms;
  upnp.lan_address = [] { return IpAddress::v4(127, 0, 0, 1); };
  bool consented = true;
  std::vector<std::string> lines;
  PortMapper mapper(system_mapping_backend(47800, upnp, gateway.options()), [&] { return consented; },
                    [&](std::string_view l) { lines.emplace_back(l); });
  mapper.round();
  ASSERT_EQ(mapper.external_endpoint(), "81.2.3.4:47800") << (lines.empty() ? "" : lines.back());
  EXPECT_EQ(lines.back(), "port mapping (NatPmp(127.0.0.1)): reachable from the internet at 81.2.3.4:47800");
  // Withdrawn consent is what makes the next round remove the mapping; the mapper asks through the
  // lambda, which reads this variable by reference.
  consented = false;
  mapper.round();
  EXPECT_EQ(lines.back(), "UPnP: mapping removed");
  const auto requests = gateway.udp.requests();
  ASSERT_EQ(requests.size(), 3u);
  // A deletion is a map request for the same internal port with external port 0 and lifetime 0. It
  // is the third request, after the address and map requests of the first round, so removal does
  // not ask for the address again.
  EXPECT_EQ(requests[2], std::string("\0\2\0\0\xBA\xB8\0\0\0\0\0\0", 12)) << "the deletion request";
}

TEST(PortMappingLoop, BothFailingJoinTheirTexts) {
  // One silent responder stands in for both the UPnP search and the NAT-PMP gateway, as both sets
  // of options use its port.
  FakeUdpResponder nothing([](const std::string&) { return std::vector<Reply>{}; });
  UpnpOptions upnp;
  upnp.ssdp.group = IpAddress::v4(127, 0, 0, 1);
  upnp.ssdp.port = nothing.port();
  upnp.ssdp.idle = 200ms;
  upnp.lan_address = [] { return IpAddress::v4(127, 0, 0, 1); };
  NatPmpOptions nat;
  nat.gateway = [] { return std::expected<IpAddress, std::string>(IpAddress::v4(127, 0, 0, 1)); };
  nat.port = nothing.port();
  nat.tries = kShortTries;
  std::vector<std::string> lines;
  PortMapper mapper(system_mapping_backend(47800, upnp, nat), [] { return true; },
                    [&](std::string_view l) { lines.emplace_back(l); });
  mapper.round();
  // Comparing the whole vector also proves that a failed round logs one line and not one for each
  // backend.
  EXPECT_EQ(lines, std::vector<std::string>{"port mapping: no UPnP router found; NAT-PMP: no NAT-PMP router"});
}

}  // namespace
}  // namespace pellux::host::net
