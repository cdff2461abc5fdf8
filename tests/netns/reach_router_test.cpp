// Port mapping through a real router: Debian's miniupnpd on nftables in a router namespace
// between a LAN and a WAN, with UPnP IGD and NAT-PMP switched on, and again with UPnP off
// so that NAT-PMP does the job.
//
//   lan  192.168.77.2/24 on l0, default route via 192.168.77.1   the host
//   rtr  192.168.77.1/24 on r0 (LAN), 81.2.3.1/24 on r1 (WAN)    miniupnpd, forwarding
//   wan  81.2.3.2/24 on w0                                        a client on the internet
// miniupnpd reports its WAN address only when it is public, so the WAN side uses a global
// address; it exists only inside these namespaces.
//
// The port mapper's own loop runs in a child process inside the LAN namespace with an
// injected clock (a renewal is due 1200 s after the mapping, and no test waits for that);
// the real pellux-host program then maps the port by itself at start, a client in the WAN
// namespace reaches its hello through the router, and the mapping goes when it stops.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "net/port_mapping.h"
#include "tests/netns/netns_lab.h"

namespace pellux::reach_tests {
namespace {

namespace net = host::net;

constexpr std::uint16_t kPort = 47830;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
const std::string kWanAddress = "81.2.3.1";

class ReachRouter : public ::testing::TestWithParam<bool> {
 protected:
  bool upnp_on() const { return GetParam(); }

  void SetUp() override {
    if (auto why = lab_unavailable({"ip", "nft", "miniupnpd"})) GTEST_SKIP() << *why;
    lan_ = lab_.add_namespace("lan");
    rtr_ = lab_.add_namespace("rtr");
    wan_ = lab_.add_namespace("wan");
    const std::vector<std::string> setup = {
        "ip -n " + lan_ + " link add l0 type veth peer name r0 netns " + rtr_,
        "ip -n " + rtr_ + " link add r1 type veth peer name w0 netns " + wan_,
        "ip -n " + lan_ + " addr add 192.168.77.2/24 dev l0 && ip -n " + lan_ + " link set l0 up",
        "ip -n " + lan_ + " route add default via 192.168.77.1",
        "ip -n " + rtr_ + " addr add 192.168.77.1/24 dev r0 && ip -n " + rtr_ + " link set r0 up",
        "ip -n " + rtr_ + " addr add " + kWanAddress + "/24 dev r1 && ip -n " + rtr_ + " link set r1 up",
        "ip -n " + wan_ + " addr add 81.2.3.2/24 dev w0 && ip -n " + wan_ + " link set w0 up",
        "ip netns exec " + rtr_ + " sysctl -qw net.ipv4.ip_forward=1",
    };
    for (const std::string& command : setup) ASSERT_TRUE(lab_.sh(command)) << command << "\n" << lab_.log("lab.log");
    // The chains miniupnpd fills (the shape of the package's nft_init.sh, in one table),
    // with replies let through and the LAN masqueraded towards the WAN.
    write_text(lab_.dir / "router.nft",
               "table inet filter {\n"
               "  chain forward { type filter hook forward priority 0; policy drop;\n"
               "    ct state established,related accept; iifname \"r0\" oifname \"r1\" accept; jump miniupnpd; }\n"
               "  chain miniupnpd { }\n"
               "  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
               "  chain postrouting { type nat hook postrouting priority 100; policy accept;\n"
               "    jump postrouting_miniupnpd; oifname \"r1\" masquerade; }\n"
               "  chain prerouting_miniupnpd { }\n"
               "  chain postrouting_miniupnpd { }\n"
               "}\n");
    ASSERT_TRUE(lab_.sh("ip netns exec " + rtr_ + " nft -f " + (lab_.dir / "router.nft").string()))
        << lab_.log("lab.log");
    write_text(lab_.dir / "miniupnpd.conf",
               std::string("ext_ifname=r1\nlistening_ip=r0\nhttp_port=0\n") +
                   "enable_upnp=" + (upnp_on() ? "yes" : "no") + "\nenable_natpmp=yes\n"
                   "secure_mode=yes\nsystem_uptime=no\nnotify_interval=60\n"
                   "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                   "allow 1024-65535 192.168.77.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n");
    router_ = lab_.spawn(rtr_, {"/usr/sbin/miniupnpd", "-d", "-f", (lab_.dir / "miniupnpd.conf").string(),
                                "-P", (lab_.dir / "miniupnpd.pid").string()},
                         {}, "miniupnpd.log");
    ASSERT_TRUE(eventually([&] { return fs::exists(lab_.dir / "miniupnpd.pid"); })) << lab_.log("miniupnpd.log");
  }

  // The router's forwarding rules for the port, as nftables holds them.
  bool router_forwards_port() {
    const std::string rules = lab_.output("ip netns exec " + rtr_ + " nft list chain inet filter prerouting_miniupnpd");
    return rules.find("dport " + std::to_string(kPort)) != std::string::npos;
  }

  std::string method_text() const { return upnp_on() ? "Upnp" : "NatPmp(192.168.77.1)"; }

  Lab lab_{"r"};
  std::string lan_, rtr_, wan_;
  pid_t router_ = -1;
};

TEST_P(ReachRouter, TheLoopMapsRenewsAndRemovesOnConsentWithdrawn) {
  const std::string nft_check = "ip netns exec " + rtr_ + " nft list chain inet filter prerouting_miniupnpd";
  const std::string report = run_in_namespace(lan_, [&] {
    std::ostringstream out;
    bool consented = true;
    net::SteadyTime now{};
    std::vector<std::string> lines;
    net::PortMapper mapper(net::system_mapping_backend(kPort), [&] { return consented; },
                           [&](std::string_view l) { lines.emplace_back(l); }, [&] { return now; });
    const auto forwarded = [&] {
      std::string rules;
      if (FILE* p = ::popen(nft_check.c_str(), "r")) {
        char b[4096];
        std::size_t n = 0;
        while ((n = std::fread(b, 1, sizeof b, p)) > 0) rules.append(b, n);
        ::pclose(p);
      }
      return rules.find("dport " + std::to_string(kPort)) != std::string::npos;
    };
    mapper.round();
    out << "mapped=" << mapper.external_endpoint().value_or("-") << "\nforwarded=" << forwarded() << "\n";
    now += std::chrono::seconds(1201);
    mapper.round();
    out << "renewed=" << mapper.external_endpoint().value_or("-") << "\nforwarded=" << forwarded() << "\n";
    consented = false;
    now += std::chrono::seconds(15);
    mapper.round();
    out << "after=" << mapper.external_endpoint().value_or("-") << "\nforwarded=" << forwarded() << "\n";
    for (const auto& l : lines) out << "log=" << l << "\n";
    return out.str();
  });
  const std::string endpoint = kWanAddress + ":" + std::to_string(kPort);
  const std::string expected = "mapped=" + endpoint + "\nforwarded=1\nrenewed=" + endpoint +
                               "\nforwarded=1\nafter=-\nforwarded=0\n"
                               "log=port mapping (" + method_text() + "): reachable from the internet at " +
                               endpoint + "\nlog=UPnP: mapping removed\n";
  EXPECT_EQ(report, expected) << lab_.log("miniupnpd.log");
  // The renewal was a second request to the router, not a look at the stored endpoint.
  const std::string router_log = lab_.log("miniupnpd.log");
  const std::string request = upnp_on() ? "AddPortMapping: ext port 47830 to 192.168.77.2:47830"
                                         : "NAT-PMP port mapping request : 47830->192.168.77.2:47830 tcp lifetime=3600s";
  EXPECT_EQ(occurrences(router_log, request), 2u) << router_log;
}

#if defined(PELLUX_HOST_BINARY) && defined(PELLUX_CLIENT_BINARY)
TEST_P(ReachRouter, TheHostMapsAtStartAClientOnTheInternetReachesItAndStopRemovesTheMapping) {
  for (const char* d : {"appdata/Pellux Remote", "home", "run"}) fs::create_directories(lab_.dir / d);
  fs::permissions(lab_.dir / "run", fs::perms::owner_all);
  // The user said yes to the question of the tray's UPnP entry earlier.
  write_text(lab_.dir / "appdata/Pellux Remote/settings.json", "{\"upnp_consented\": true}\n");
  const std::string no_bus = "unix:path=" + (lab_.dir / "no-bus").string();
  const pid_t host = lab_.spawn(lan_, {"/usr/bin/env", "-u", "DISPLAY", "-u", "VELOCANE_RELAY", "-u", "XDG_CONFIG_HOME",
                                       PELLUX_HOST_BINARY},
                                {"APPDATA=" + (lab_.dir / "appdata").string(), "HOME=" + (lab_.dir / "home").string(),
                                 "XDG_RUNTIME_DIR=" + (lab_.dir / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + no_bus,
                                 "DBUS_SYSTEM_BUS_ADDRESS=" + no_bus, "PELLUX_LANG=en", "COMPUTERNAME=reach-host",
                                 "VELOCANE_PORT=" + std::to_string(kPort)},
                                "host.out");
  const fs::path host_log = lab_.dir / "appdata/Pellux Remote/host.log";
  const std::string endpoint = kWanAddress + ":" + std::to_string(kPort);
  const std::string mapped = "port mapping (" + method_text() + "): reachable from the internet at " + endpoint;
  ASSERT_TRUE(eventually([&] { return read_text(host_log).find(mapped) != std::string::npos; }))
      << read_text(host_log) << lab_.log("miniupnpd.log");
  EXPECT_TRUE(router_forwards_port());

  // A client on the internet side connects to the router's address and gets the host's
  // hello through the forwarded port.
  const std::string hello = lab_.output("ip netns exec " + wan_ + " timeout 20 " + PELLUX_CLIENT_BINARY +
                                        " hello " + endpoint);
  const std::string host_id = [&] {
    const std::string text = read_text(host_log);
    const auto at = text.find("(ID ");
    return at == std::string::npos ? std::string("?") : text.substr(at + 4, 14);
  }();
  EXPECT_NE(hello.find(host_id), std::string::npos) << hello;

  // Stopping the host (SIGTERM, as the desktop's session end does; the tray's Quit takes
  // the same way out) removes the mapping first.
  EXPECT_EQ(lab_.stop(host), 0);
  EXPECT_FALSE(router_forwards_port()) << lab_.log("miniupnpd.log");
}
#endif

INSTANTIATE_TEST_SUITE_P(UpnpOnAndOff, ReachRouter, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "UpnpAndNatPmp" : "NatPmpOnly"; });

}  // namespace
}  // namespace pellux::reach_tests
