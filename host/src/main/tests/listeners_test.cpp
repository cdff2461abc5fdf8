#include "main/listeners.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace pellux::host::startup {
namespace {

struct BindCall {
  std::string address;
  std::uint16_t port;
  bool operator==(const BindCall&) const = default;
};

// A bind that fails on the listed (address, port) pairs a given number of times and
// otherwise hands out a real listener on the loopback address (so the "bound" port is one
// the system chose), recording every call. Sleeps are recorded, never waited.
class FakeNetwork {
 public:
  int ipv4_busy_attempts = 0;   // failures of "0.0.0.0" on a non-zero port
  bool any_port_fails = false;  // "0.0.0.0" on port 0
  bool ipv6_fails = false;

  BindListener bind() {
    return [this](std::string_view address, std::uint16_t port)
               -> std::expected<proto::Listener, proto::ProtoError> {
      calls.push_back({std::string(address), port});
      const bool v4 = address == kIpv4Any;
      if (v4 && port != 0 && ipv4_busy_attempts > 0) {
        --ipv4_busy_attempts;
        return std::unexpected(proto::ProtoError::io("Address already in use"));
      }
      if ((v4 && port == 0 && any_port_fails) || (!v4 && ipv6_fails)) {
        return std::unexpected(proto::ProtoError::io("Address already in use"));
      }
      return proto::Listener::bind("127.0.0.1", 0);
    };
  }
  Sleep sleep() {
    return [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
  }
  std::function<void(std::string_view)> log() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }

  std::vector<BindCall> calls;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> lines;
};

std::vector<BindCall> ipv4_attempts(std::uint16_t port, int n) {
  return std::vector<BindCall>(static_cast<std::size_t>(n), BindCall{"0.0.0.0", port});
}

TEST(BindListeners, FreePortIsBoundAtOnceWithIpv6OnTheSamePort) {
  FakeNetwork net;
  auto bound = bind_listeners(47800, net.bind(), net.sleep(), net.log());
  ASSERT_TRUE(bound.has_value()) << bound.error();
  ASSERT_TRUE(bound->ipv6.has_value());
  EXPECT_EQ(bound->port, bound->ipv4.port());
  EXPECT_EQ(net.calls, (std::vector<BindCall>{{"0.0.0.0", 47800}, {"::", bound->port}}));
  EXPECT_TRUE(net.sleeps.empty());
  EXPECT_TRUE(net.lines.empty());
}

TEST(BindListeners, BusyPortIsRetriedEveryTwoSecondsUntilItFrees) {
  FakeNetwork net;
  net.ipv4_busy_attempts = 15;  // the 16th and last attempt succeeds
  auto bound = bind_listeners(47800, net.bind(), net.sleep(), net.log());
  ASSERT_TRUE(bound.has_value()) << bound.error();
  auto expected = ipv4_attempts(47800, 16);
  expected.push_back({"::", bound->port});
  EXPECT_EQ(net.calls, expected);
  EXPECT_EQ(net.sleeps, std::vector<std::chrono::milliseconds>(15, std::chrono::seconds(2)));
  ASSERT_EQ(net.lines.size(), 1u);  // said once, not per attempt
  EXPECT_NE(net.lines[0].find("port 47800"), std::string::npos) << net.lines[0];
}

TEST(BindListeners, PortBusySixteenTimesFallsBackToAnyFreePort) {
  FakeNetwork net;
  net.ipv4_busy_attempts = 16;
  auto bound = bind_listeners(47800, net.bind(), net.sleep(), net.log());
  ASSERT_TRUE(bound.has_value()) << bound.error();
  auto expected = ipv4_attempts(47800, 16);
  expected.push_back({"0.0.0.0", 0});
  // IPv6 follows the port the system picked, read back from the IPv4 socket.
  expected.push_back({"::", bound->port});
  EXPECT_EQ(net.calls, expected);
  EXPECT_EQ(net.sleeps, std::vector<std::chrono::milliseconds>(15, std::chrono::seconds(2)));
  EXPECT_NE(bound->port, 0);
  EXPECT_EQ(bound->port, bound->ipv4.port());
}

TEST(BindListeners, NoPortAtAllStopsWithCannotListen) {
  FakeNetwork net;
  net.ipv4_busy_attempts = 16;
  net.any_port_fails = true;
  auto bound = bind_listeners(47800, net.bind(), net.sleep(), net.log());
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error(), "cannot listen");
  EXPECT_EQ(net.calls.size(), 17u);  // no IPv6 attempt without an IPv4 listener
}

TEST(BindListeners, Ipv6FailureLeavesIpv4OnlyWithoutRetry) {
  FakeNetwork net;
  net.ipv6_fails = true;
  auto bound = bind_listeners(47800, net.bind(), net.sleep(), net.log());
  ASSERT_TRUE(bound.has_value()) << bound.error();
  EXPECT_FALSE(bound->ipv6.has_value());
  EXPECT_EQ(net.calls.size(), 2u);
  EXPECT_TRUE(net.sleeps.empty());
  EXPECT_TRUE(net.lines.empty());
}

}  // namespace
}  // namespace pellux::host::startup
