#include "net/wake.h"

#include <algorithm>

#include "fmt/format.h"
#include "os/udp_socket.h"

namespace pellux::host::net {

std::vector<std::string> mac_addresses_of(std::span<const AdapterInfo> adapters) {
  std::vector<std::string> out;
  out.reserve(adapters.size());
  for (const auto& adapter : adapters) {
    const auto& m = adapter.mac;
    out.push_back(fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", m[0], m[1], m[2], m[3],
                              m[4], m[5]));
  }
  return out;
}

std::vector<std::string> mac_addresses() { return mac_addresses_of(os::adapters()); }

std::vector<IpAddress> wake_targets_of(std::span<const AdapterInfo> adapters) {
  std::vector<IpAddress> out{kLimitedBroadcast};
  for (const auto& adapter : adapters) {
    for (const auto& assignment : adapter.ipv4) {
      if (assignment.prefix_length < 1 || assignment.prefix_length > 30) continue;
      const auto& a = assignment.address;
      const std::uint32_t value =
          std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
      const std::uint32_t host_bits = ~std::uint32_t{0} >> assignment.prefix_length;
      const std::uint32_t broadcast = value | host_bits;
      const IpAddress target = IpAddress::v4(
          static_cast<std::uint8_t>(broadcast >> 24), static_cast<std::uint8_t>(broadcast >> 16),
          static_cast<std::uint8_t>(broadcast >> 8), static_cast<std::uint8_t>(broadcast));
      if (std::find(out.begin(), out.end(), target) == out.end()) out.push_back(target);
    }
  }
  return out;
}

std::vector<IpAddress> wake_targets() { return wake_targets_of(os::adapters()); }

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint8_t> parse_mac_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || part.size() > 2) return std::nullopt;
  unsigned value = 0;
  for (char c : part) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(d);
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<MacAddress> parse_mac(std::string_view text) {
  MacAddress mac{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of(":-", start);
    const std::string_view part =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (count == mac.size()) return std::nullopt;  // a seventh part
    auto byte = parse_mac_part(part);
    if (!byte) return std::nullopt;
    mac[count++] = *byte;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (count != mac.size()) return std::nullopt;
  return mac;
}

MagicPacket magic_packet(const MacAddress& mac) {
  MagicPacket packet{};
  std::fill_n(packet.begin(), 6, std::uint8_t{0xFF});
  for (std::size_t copy = 0; copy < 16; ++copy) {
    std::copy(mac.begin(), mac.end(), packet.begin() + 6 + copy * 6);
  }
  return packet;
}

std::size_t send_wake(std::span<const std::string> macs, std::span<const IpAddress> targets,
                      std::span<const std::uint16_t> ports) {
  auto socket = os::UdpSocket::bind_v4(os::Ipv4Endpoint{});
  if (!socket) return 0;
  // Without SO_BROADCAST the system refuses datagrams to the broadcast targets; unicast
  // targets still work, so a failure here is not fatal.
  (void)socket->enable_broadcast();
  std::size_t sent = 0;
  for (const auto& text : macs) {
    const auto mac = parse_mac(text);
    if (!mac) continue;
    const MagicPacket packet = magic_packet(*mac);
    for (const auto& target : targets) {
      if (!target.is_v4()) continue;
      for (const std::uint16_t port : ports) {
        if (socket->send_to(os::Ipv4Endpoint{target.v4_bytes(), port}, packet)) ++sent;
      }
    }
  }
  return sent;
}

}  // namespace pellux::host::net
