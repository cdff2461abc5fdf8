// The host's mDNS advertisement through a real avahi-daemon, seen from another network
// namespace by two independent browsers: avahi-browse (through a second avahi-daemon) and
// python3-zeroconf (its own mDNS stack, reading the TXT record's bytes as they came over
// the wire). Each daemon has a private system bus and a private /run/avahi-daemon.
//
//   namespace "a": avahi-daemon A (the host's responder)  10.77.0.1/24 on m0
//   namespace "b": avahi-daemon B, avahi-browse, zeroconf  10.77.0.2/24 on m1
// The advertising code runs in this test process and reaches daemon A over its bus.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/mdns_service.h"
#include "os/mdns.h"
#include "tests/netns/netns_lab.h"

namespace pellux::reach_tests {
namespace {

namespace os = host::os;
namespace net = host::net;

// One resolved service as avahi-browse -rpt prints it.
struct Browsed {
  std::string name;
  std::string port;
  std::string txt;
};

// avahi-browse writes names with \DDD escapes (decimal byte values).
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() + 0 && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 3))));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<Browsed> parse_browse(const std::string& text) {
  std::vector<Browsed> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("=;")) continue;
    std::vector<std::string> f;
    std::size_t start = 0;
    for (int i = 0; i < 9; ++i) {
      const std::size_t semi = line.find(';', start);
      f.push_back(line.substr(start, semi - start));
      start = semi + 1;
    }
    out.push_back({unescape(f[3]), f[8], line.substr(start)});
  }
  return out;
}

class ReachMdns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = lab_unavailable({"ip", "dbus-daemon", "avahi-daemon", "avahi-browse", "avahi-publish"})) {
      GTEST_SKIP() << *why;
    }
    if (std::system("/usr/bin/python3 -c 'import zeroconf' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "needs python3-zeroconf (scripts/setup installs it)";
    }
    a_ = lab_.add_namespace("a");
    b_ = lab_.add_namespace("b");
    ASSERT_TRUE(lab_.sh("ip -n " + a_ + " link add m0 type veth peer name m1 netns " + b_));
    ASSERT_TRUE(lab_.sh("ip -n " + a_ + " addr add 10.77.0.1/24 dev m0 && ip -n " + a_ + " link set m0 up"));
    ASSERT_TRUE(lab_.sh("ip -n " + b_ + " addr add 10.77.0.2/24 dev m1 && ip -n " + b_ + " link set m1 up"));
    for (const char* side : {"a", "b"}) {
      const fs::path socket = buses_.path / (std::string("bus-") + side);
      write_text(lab_.dir / (std::string("bus-") + side + ".conf"), private_bus_config(socket));
      const pid_t bus_pid = lab_.spawn("", {"/usr/bin/dbus-daemon", "--config-file=" + (lab_.dir / (std::string("bus-") + side + ".conf")).string(),
                      "--nofork", "--nopidfile"},
                 {}, std::string("dbus-") + side + ".log");
      if (side[0] == 'a') bus_a_ = bus_pid;
      ASSERT_TRUE(eventually([&] { return fs::exists(socket); })) << lab_.log("lab.log");
      write_text(lab_.dir / (std::string("avahi-") + side + ".conf"),
                 std::string("[server]\nhost-name=rch-") + side + std::to_string(::getpid()) +
                     "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" + (side[0] == 'a' ? "m0" : "m1") +
                     "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\n"
                     "publish-hinfo=no\npublish-workstation=no\n");
    }
    start_daemon_a();
    start_daemon("b", b_);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus("a").c_str(), 1);
  }

  void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  std::string bus(const std::string& side) { return "unix:path=" + (buses_.path / ("bus-" + side)).string(); }

  pid_t start_daemon(const std::string& side, const std::string& ns) {
    const std::string conf = (lab_.dir / ("avahi-" + side + ".conf")).string();
    const std::string log = "avahi-" + side + ".log";
    const std::size_t before = lab_.log(log).size();
    // A private /run/avahi-daemon in the mount namespace of `ip netns exec`, so that the
    // daemons' pid files and sockets never meet another avahi-daemon's.
    const pid_t pid = lab_.spawn(ns, {"/bin/sh", "-c", "mkdir -p /run/avahi-daemon && mount -t tmpfs none /run/avahi-daemon && "
                                      "exec avahi-daemon --no-chroot --no-drop-root --no-rlimits -f " + conf},
                                 {"DBUS_SYSTEM_BUS_ADDRESS=" + bus(side)}, log);
    EXPECT_TRUE(eventually([&] { return lab_.log(log).find("Server startup complete", before) != std::string::npos; }))
        << lab_.log(log);
    return pid;
  }
  void start_daemon_a() { daemon_a_ = start_daemon("a", a_); }

  // Browses from namespace b until the service `name` is resolved (bounded).
  std::optional<Browsed> browse_for(const std::string& name) {
    std::optional<Browsed> found;
    eventually([&] {
      const std::string text = lab_.output("ip netns exec " + b_ + " env DBUS_SYSTEM_BUS_ADDRESS=" + bus("b") +
                                           " avahi-browse -rpt _velocane._tcp");
      for (const Browsed& b : parse_browse(text)) {
        if (b.name == name) found = b;
      }
      return found.has_value();
    });
    return found;
  }

  // zeroconf in namespace b: the port, then the TXT strings in wire order joined by "|".
  std::string zeroconf_lookup(const std::string& name) {
    const fs::path script = lab_.dir / "lookup.py";
    write_text(script,
               "import sys\n"
               "from zeroconf import Zeroconf, IPVersion\n"
               "zc = Zeroconf(interfaces=['10.77.0.2'], ip_version=IPVersion.V4Only)\n"
               "info = zc.get_service_info('_velocane._tcp.local.', sys.argv[1] + '._velocane._tcp.local.', timeout=8000)\n"
               "if info is None:\n    print('not found')\nelse:\n"
               "    t = info.text; items = []; i = 0\n"
               "    while i < len(t):\n        n = t[i]; items.append(t[i + 1:i + 1 + n].decode()); i += 1 + n\n"
               "    print(str(info.port) + ' ' + '|'.join(items))\n"
               "zc.close()\n");
    std::string out = lab_.output("ip netns exec " + b_ + " /usr/bin/python3 " + script.string() + " '" + name + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  os::MdnsServiceRecord record(const std::string& computer_name, std::uint16_t port) {
    const std::vector<std::string> reachable{"10.77.0.1:" + std::to_string(port), "100.101.1.2:" + std::to_string(port)};
    const net::MdnsService s = net::mdns_service(computer_name, "1234 5678 9012", port, reachable);
    return os::MdnsServiceRecord{s.instance_label, s.instance_name, s.host_name,
                                 std::string(net::kMdnsServiceType), s.port, s.txt};
  }

  os::MdnsLog collect() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  std::size_t count(const std::string& line) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  std::string all_lines() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

  // libdbus reads DBUS_SYSTEM_BUS_ADDRESS once per process and keeps it, so every test of
  // this process puts its buses at the same place (ctest runs each test in a process of
  // its own anyway). Declared before the lab: removed after the lab stopped the buses.
  struct BusFolder {
    fs::path path = fs::temp_directory_path() / ("reach-buses-" + std::to_string(::getpid()));
    BusFolder() { fs::create_directories(path); }
    ~BusFolder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } buses_;
  Lab lab_{"m"};
  std::string a_;
  std::string b_;
  pid_t daemon_a_ = -1;
  pid_t bus_a_ = -1;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(ReachMdns, BrowsersSeeTheInstancePortAndTxtInOrderAgainAfterTheDaemonRestarts) {
  const std::string name = "Büro PC_" + std::to_string(::getpid());
  auto advertisement = os::advertise_service(record(name, 47811), collect());
  ASSERT_NE(advertisement, nullptr) << all_lines();
  const std::string advertised = "mDNS: advertised as " + name + " on port 47811";
  ASSERT_TRUE(eventually([&] { return logged(advertised); })) << all_lines();

  // The Avahi client's thread carries the host's thread name.
  bool named = false;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    named = named || read_text(task.path() / "comm") == "vc-mdns\n";
  }
  EXPECT_TRUE(named);

  const auto seen = browse_for(name);
  ASSERT_TRUE(seen) << lab_.log("lab.log");
  EXPECT_EQ(seen->port, "47811");
  // zeroconf lists the strings as they stand in the record on the wire. avahi-browse
  // prints them last to first (its string list is built by prepending each string it
  // reads), so the record's order id, v, ts shows there as ts, v, id.
  EXPECT_EQ(zeroconf_lookup(name), "47811 id=1234 5678 9012|v=2|ts=100.101.1.2:47811");
  EXPECT_EQ(seen->txt, "\"ts=100.101.1.2:47811\" \"v=2\" \"id=1234 5678 9012\"");

  // The daemon goes away and comes back: the host says once that no responder is there,
  // and registers again by itself.
  lab_.stop(daemon_a_);
  ASSERT_TRUE(eventually([&] {
    return logged("mDNS: no responder (avahi-daemon is not running); advertising once it starts");
  })) << all_lines();
  start_daemon_a();
  ASSERT_TRUE(eventually([&] { return count(advertised) == 2; })) << all_lines();
  EXPECT_EQ(zeroconf_lookup(name), "47811 id=1234 5678 9012|v=2|ts=100.101.1.2:47811");
}

TEST_F(ReachMdns, ANameTakenOnTheNetworkIsRenamedAndLogged) {
  const std::string name = "Taken " + std::to_string(::getpid());
  // Another machine (namespace b) already uses the name.
  lab_.spawn(b_, {"/usr/bin/avahi-publish", "-s", name, "_velocane._tcp", "1"},
             {"DBUS_SYSTEM_BUS_ADDRESS=" + bus("b")}, "publish.log");
  ASSERT_TRUE(eventually([&] { return lab_.log("publish.log").find("Established") != std::string::npos; }))
      << lab_.log("publish.log");

  auto advertisement = os::advertise_service(record(name, 47812), collect());
  ASSERT_NE(advertisement, nullptr) << all_lines();
  ASSERT_TRUE(eventually([&] { return logged("mDNS: advertised as " + name + " #2 on port 47812"); }))
      << all_lines();
  EXPECT_TRUE(logged("mDNS: name " + name + " is taken; renamed to " + name + " #2")) << all_lines();
  const auto seen = browse_for(name + " #2");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->port, "47812");
}

TEST_F(ReachMdns, WithoutAnyBusTheHostLogsOneLineAndGoesOn) {
  // Both buses of this test are stopped first: the address stays, the bus is gone.
  lab_.stop(daemon_a_);
  lab_.stop(bus_a_);
  auto advertisement = os::advertise_service(record("nobody", 47813), collect());
  EXPECT_EQ(advertisement, nullptr);
  EXPECT_EQ(all_lines(), "mDNS: no responder (Daemon not running); this computer is not advertised\n");
}

}  // namespace
}  // namespace pellux::reach_tests
