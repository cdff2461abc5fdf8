#include "net/wake.h"

#include <gtest/gtest.h>

#include <vector>

#include "os/udp_socket.h"

namespace pellux::host::net {
namespace {

AdapterInfo adapter(os::MacBytes mac, std::vector<os::Ipv4Assignment> ipv4 = {}) {
  return {mac, std::move(ipv4)};
}

TEST(MacAddresses, LowerCaseHexInAdapterOrderDuplicatesKept) {
  const std::vector<AdapterInfo> adapters = {
      adapter({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}),
      adapter({0x00, 0x01, 0x02, 0xA0, 0xFF, 0x09}),
      adapter({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}),
  };
  EXPECT_EQ(
      mac_addresses_of(adapters),
      (std::vector<std::string>{"0a:1b:2c:3d:4e:5f", "00:01:02:a0:ff:09", "0a:1b:2c:3d:4e:5f"}));
  EXPECT_TRUE(mac_addresses_of({}).empty());
}

TEST(WakeTargets, LimitedBroadcastThenEachDirectedBroadcastOnce) {
  struct Case {
    const char* what;
    std::vector<AdapterInfo> adapters;
    std::vector<IpAddress> expected;
  };
  const os::MacBytes m1{2, 0, 0, 0, 0, 1}, m2{2, 0, 0, 0, 0, 2};
  const Case cases[] = {
      {"no adapters", {}, {kLimitedBroadcast}},
      {"/24",
       {adapter(m1, {{{192, 168, 1, 20}, 24}})},
       {kLimitedBroadcast, IpAddress::v4(192, 168, 1, 255)}},
      {"/8",
       {adapter(m1, {{{10, 1, 2, 3}, 8}})},
       {kLimitedBroadcast, IpAddress::v4(10, 255, 255, 255)}},
      {"/30 is the narrowest",
       {adapter(m1, {{{10, 0, 0, 5}, 30}})},
       {kLimitedBroadcast, IpAddress::v4(10, 0, 0, 7)}},
      {"/1",
       {adapter(m1, {{{10, 0, 0, 1}, 1}})},
       {kLimitedBroadcast, IpAddress::v4(127, 255, 255, 255)}},
      {"/0, /31 and /32 give nothing",
       {adapter(m1, {{{10, 0, 0, 1}, 0}, {{10, 0, 0, 2}, 31}, {{10, 0, 0, 3}, 32}})},
       {kLimitedBroadcast}},
      {"an adapter without IPv4", {adapter(m1)}, {kLimitedBroadcast}},
      {"same network twice, order kept",
       {adapter(m1, {{{192, 168, 1, 20}, 24}, {{172, 16, 5, 1}, 20}}),
        adapter(m2, {{{192, 168, 1, 21}, 24}})},
       {kLimitedBroadcast, IpAddress::v4(192, 168, 1, 255), IpAddress::v4(172, 16, 15, 255)}},
  };
  for (const auto& c : cases) EXPECT_EQ(wake_targets_of(c.adapters), c.expected) << c.what;
}

TEST(ParseMac, AcceptsSixHexPartsAndNothingElse) {
  const MacAddress mac{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  struct Case {
    const char* text;
    std::optional<MacAddress> expected;
  };
  const Case cases[] = {
      {"0a:1b:2c:3d:4e:5f", mac},
      {"0A-1B-2C-3D-4E-5F", mac},
      {"0a-1b:2c-3d:4e-5f", mac},
      {"a:1b:2c:3d:4e:5f", MacAddress{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
      {"0:0:0:0:0:0", MacAddress{}},
      {"+0a:1b:2c:3d:4e:+5f", mac},
      {"ff:ff:ff:ff:ff:ff", MacAddress{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"0a:1b:2c:3d:4e", std::nullopt},        // five parts
      {"0a:1b:2c:3d:4e:5f:60", std::nullopt},  // seven parts
      {"0a:1b:2c:3d:4e:", std::nullopt},       // empty part
      {"0a:1b::3d:4e:5f", std::nullopt},
      {"0a:1b:2c:3d:4e:+", std::nullopt},    // lone sign
      {"0a:1b:2c:3d:4e:++5", std::nullopt},  // two signs
      {"0a:1b:2c:3d:4e:-5", std::nullopt},   // a "-" is a separator, so: empty part
      {"0a:1b:2c:3d:4e:5f0", std::nullopt},  // three digits
      {"0a:1b:2c:3d:4e:5g", std::nullopt},
      {"0a:1b:2c:3d:4e:5f ", std::nullopt},
      {" 0a:1b:2c:3d:4e:5f", std::nullopt},
      {"0a.1b.2c.3d.4e.5f", std::nullopt},
      {"0a1b2c3d4e5f", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mac(c.text), c.expected) << c.text;
}

TEST(MagicPacket, SixFfThenTheMacSixteenTimes) {
  const MacAddress mac{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  const MagicPacket packet = magic_packet(mac);
  static_assert(sizeof(packet) == 102);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xFF) << i;
  for (std::size_t i = 6; i < packet.size(); ++i) EXPECT_EQ(packet[i], mac[(i - 6) % 6]) << i;
}

// Loopback receivers stand in for the broadcast targets: the sender takes its targets and
// ports as parameters, so nothing leaves this machine.
TEST(SendWake, SendsEachValidMacToEveryTargetOnEveryPortAndCountsWhatWasSent) {
  auto first = os::UdpSocket::bind_v4({{127, 0, 0, 1}, 0});
  auto second = os::UdpSocket::bind_v4({{127, 0, 0, 1}, 0});
  ASSERT_TRUE(first && second);
  const std::uint16_t ports[] = {first->local_endpoint()->port, second->local_endpoint()->port};

  const std::vector<std::string> macs = {"0a:1b:2c:3d:4e:5f", "not a mac", "01-02-03-04-05-06"};
  const std::vector<IpAddress> targets = {IpAddress::v4(127, 0, 0, 1), *IpAddress::parse("::1")};
  EXPECT_EQ(send_wake(macs, targets, ports), 4u);

  for (auto* receiver : {&*first, &*second}) {
    for (const auto& mac :
         {MacAddress{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, MacAddress{1, 2, 3, 4, 5, 6}}) {
      auto datagram = receiver->receive(std::chrono::seconds(10));
      ASSERT_TRUE(datagram.has_value()) << datagram.error();
      const MagicPacket expected = magic_packet(mac);
      EXPECT_EQ(datagram->data, proto::Bytes(expected.begin(), expected.end()));
    }
  }
}

TEST(SendWake, AFailedSendIsSkippedAndNotCounted) {
  auto receiver = os::UdpSocket::bind_v4({{127, 0, 0, 1}, 0});
  ASSERT_TRUE(receiver);
  // Port 0 cannot be sent to; the next port still gets its datagram.
  const std::uint16_t ports[] = {0, receiver->local_endpoint()->port};
  const std::vector<std::string> macs = {"0a:1b:2c:3d:4e:5f"};
  const std::vector<IpAddress> targets = {IpAddress::v4(127, 0, 0, 1)};
  EXPECT_EQ(send_wake(macs, targets, ports), 1u);
  EXPECT_TRUE(receiver->receive(std::chrono::seconds(10)).has_value());
}

}  // namespace
}  // namespace pellux::host::net
