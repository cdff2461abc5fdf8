// The address functions against real interfaces, in a network namespace of the test's own.
#include <gtest/gtest.h>

#include "net/local_addresses.h"
#include "net/wake.h"
#include "os/tests/posix/netns_fixture.h"

namespace pellux::host::net {
namespace {

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : " ") + item;
  return out;
}

class NetnsAddresses : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing_netns::unavailable_reason()) GTEST_SKIP() << *reason;
  }
  // Empty with a recorded failure, or "skip" when namespaces are unavailable here.
  std::string run(const std::vector<std::string>& setup, const std::function<std::string()>& body) {
    std::string failure;
    auto out = testing_netns::run_in_fresh_netns(setup, body, &failure);
    if (!out) {
      if (failure.starts_with("unshare")) return "skip";
      ADD_FAILURE() << failure;
      return {};
    }
    return *out;
  }
};

std::string everything() {
  auto gateway = default_gateway();
  return joined(reachable_addresses(47800, nullptr)) + "|" + local_address_text() + "|" +
         (local_ipv4() ? local_ipv4()->to_string() : "none") + "|" +
         (gateway ? gateway->to_string() : gateway.error()) + "|" + joined(mac_addresses());
}

TEST_F(NetnsAddresses, NoNetworkAtAll) {
  const std::string out = run({}, everything);
  if (out == "skip") GTEST_SKIP() << "cannot create a network namespace here";
  EXPECT_EQ(out, "|\xE2\x80\x94|none|no default gateway|");
}

TEST_F(NetnsAddresses, LanOverlayAndGlobalIpv6) {
  const std::vector<std::string> setup = {
      "ip link add lan address 0a:1b:2c:3d:4e:5f type veth peer name lanpeer address "
      "02:00:00:00:00:99",
      "ip addr add 192.168.1.20/24 dev lan",
      "ip -6 addr add 2001:db8:1::20/64 dev lan nodad",
      "ip link set lan up",
      "ip link set lanpeer up",
      "ip route add default via 192.168.1.1 dev lan",
      "ip -6 route add default via 2001:db8:1::1 dev lan",
      // an overlay network routed through its own interface
      "ip link add ovl address 02:00:00:00:00:42 type veth peer name ovlpeer address "
      "02:00:00:00:00:43",
      "ip addr add 100.101.1.2/10 dev ovl",
      "ip link set ovl up",
      "ip link set ovlpeer up",
  };
  const std::string out = run(setup, [] {
    return joined(reachable_addresses(
               47800, [] { return std::optional<std::string>("203.0.113.9:47800"); })) +
           "|" + default_gateway()->to_string() + "|" + local_ipv4()->to_string();
  });
  if (out == "skip") GTEST_SKIP() << "cannot create a network namespace here";
  EXPECT_EQ(out,
            "100.101.1.2:47800 192.168.1.20:47800 [2001:db8:1::20]:47800 203.0.113.9:47800"
            "|192.168.1.1|192.168.1.20");
}

TEST_F(NetnsAddresses, OneLanAddressForBothProbesAndNoLinkLocalIpv6) {
  const std::vector<std::string> setup = {
      "ip link add lan type veth peer name lanpeer",
      "ip addr add 192.168.1.20/24 dev lan",
      "ip -6 addr add fe80::20/64 dev lan nodad",
      "ip link set lan up",
      "ip link set lanpeer up",
      "ip route add default via 192.168.1.1 dev lan",
      "ip -6 route add default via fe80::1 dev lan",
  };
  const std::string out = run(setup, [] { return joined(reachable_addresses(47800, nullptr)); });
  if (out == "skip") GTEST_SKIP() << "cannot create a network namespace here";
  EXPECT_EQ(out, "192.168.1.20:47800");
}

}  // namespace
}  // namespace pellux::host::net
