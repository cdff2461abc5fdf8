/*
 * Answers the adapter, route-probe and gateway questions on Linux from getifaddrs, sysfs, UDP
 * sockets and /proc/net/route. adapters() folds the flat getifaddrs list into one LinuxLink per
 * interface, adds the operational state, and leaves the choice of usable links to
 * select_linux_adapters. The two probes walk the same steps for their address family: socket,
 * bind, connect, getsockname. The functions share no state, and guard objects own the descriptors
 * and the list, so early returns release them.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "os/adapter_rules.h"
#include "os/net_info.h"

namespace pellux::host::os {
namespace {

// Copying is deleted because two owners would close the same number twice, and by the second close
// it may belong to a file another thread has opened.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Reads to the end of the stream without asking for a size first, since files under /proc report
// size 0. A file that cannot be opened and an empty one both give an empty string.
std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Alias addresses carry their label ("eth0:1"); the link is the part before the colon,
// which interface names themselves cannot contain.
std::string link_name_of(const char* name) {
  std::string text(name);
  if (const auto colon = text.find(':'); colon != std::string::npos) text.resize(colon);
  return text;
}

// Precondition: `sa` points to an IPv4 socket address; the family is not checked here.
Ipv4Bytes bytes_of(const sockaddr* sa) {
  Ipv4Bytes out{};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  std::memcpy(out.data(), &in->sin_addr, 4);
  return out;
}

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

}  // namespace

std::vector<AdapterInfo> adapters() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return {};
  const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);

  // getifaddrs reports every link once as an AF_PACKET entry (in interface-index order)
  // and then one entry per address; links are kept in the order of their first entry.
  std::vector<LinuxLink> links;
  // Finds or creates, so an address entry works even if its link entry has not been seen. The
  // reference points into `links`, and the next call may reallocate the vector, so it must not be
  // kept across calls.
  auto link_named = [&links](const std::string& name) -> LinuxLink& {
    auto it = std::find_if(links.begin(), links.end(),
                           [&](const LinuxLink& l) { return l.name == name; });
    if (it != links.end()) return *it;
    links.push_back(LinuxLink{});
    links.back().name = name;
    return links.back();
  };
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      LinuxLink& link = link_named(entry->ifa_name);
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      // sll_hatype is the device's type, the same value /sys/class/net/<if>/type shows.
      link.link_type = ll->sll_hatype;
      // sll_halen can exceed the 8 bytes that sll_addr declares (InfiniBand has 20), so the copy
      // is capped.
      link.hardware_address.assign(ll->sll_addr,
                                   ll->sll_addr + std::min<std::size_t>(ll->sll_halen, 8));
      link.admin_up = (entry->ifa_flags & IFF_UP) != 0;
      link.running = (entry->ifa_flags & IFF_RUNNING) != 0;
    } else if (family == AF_INET) {
      LinuxLink& link = link_named(link_name_of(entry->ifa_name));
      Ipv4Assignment assignment;
      assignment.address = bytes_of(entry->ifa_addr);
      if (entry->ifa_netmask != nullptr)
        assignment.prefix_length = prefix_length_of(bytes_of(entry->ifa_netmask));
      link.ipv4.push_back(assignment);
    }
  }
  for (auto& link : links) {
    // Read after the walk, so each link's file is opened once; links of other types keep their
    // initial operstate.
    if (link.link_type == kArphrdEther) {
      link.operstate = trimmed(read_text_file("/sys/class/net/" + link.name + "/operstate"));
    }
  }
  return select_linux_adapters(links);
}

std::optional<Ipv4Bytes> route_probe_v4(const Ipv4Endpoint& target) {
  const Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return std::nullopt;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // The port is a host-order number and needs htons (443 goes out as 01 BB); the address bytes are
  // in network order already.
  to.sin_port = htons(target.port);
  std::memcpy(&to.sin_addr, target.address.data(), 4);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.sin_family != AF_INET) {
    return std::nullopt;
  }
  Ipv4Bytes out{};
  std::memcpy(out.data(), &local.sin_addr, 4);
  return out;
}

std::optional<Ipv6Bytes> route_probe_v6(const Ipv6Endpoint& target) {
  const Fd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return std::nullopt;
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(target.port);
  std::memcpy(&to.sin6_addr, target.address.data(), 16);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    return std::nullopt;
  sockaddr_in6 local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.sin6_family != AF_INET6) {
    return std::nullopt;
  }
  Ipv6Bytes out{};
  std::memcpy(out.data(), &local.sin6_addr, 16);
  return out;
}

std::optional<Ipv4Bytes> default_gateway_v4() {
  const std::string table = read_text_file("/proc/net/route");
  if (table.empty()) return std::nullopt;
  return default_gateway_from_proc_route(table, std::endian::native == std::endian::little);
}

}  // namespace pellux::host::os
