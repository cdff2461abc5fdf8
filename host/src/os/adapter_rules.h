// Which of the system's interfaces count as usable adapters, and other pure rules behind
// os::adapters() and os::default_gateway_v4(). Free of system calls, so the tests feed
// them recorded tables; each OS's adapters() gathers the raw facts and applies them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/net_info.h"

namespace pellux::host::os {

// Windows interface types kept (IF_TYPE_ETHERNET_CSMACD, IF_TYPE_IEEE80211).
inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypeIeee80211 = 71;

// A 6-byte physical address that is not all zero.
bool is_real_mac(std::span<const std::uint8_t> physical_address);

// GetAdaptersAddresses' rule: operational status up, Ethernet or IEEE 802.11, real MAC.
bool keep_windows_adapter(bool oper_status_up, std::uint32_t if_type,
                          std::span<const std::uint8_t> physical_address);

// What Linux tells about one interface: the kernel's link type (ARPHRD_*, as in
// /sys/class/net/<if>/type), its operational state text (/sys/class/net/<if>/operstate),
// the IFF_UP and IFF_RUNNING flags, its hardware address and its IPv4 addresses.
struct LinuxLink {
  std::string name;
  std::uint32_t link_type = 0;
  std::string operstate;
  bool admin_up = false;
  bool running = false;
  std::vector<std::uint8_t> hardware_address;
  std::vector<Ipv4Assignment> ipv4;
};

inline constexpr std::uint32_t kArphrdEther =
    1;  // Ethernet, and Wi-Fi, which Linux presents as Ethernet

// Linux's rule: link type ARPHRD_ETHER (loopback, tunnels, PPP and raw IP links have other
// types) and operational. "up" is operational; "unknown", which drivers without
// operational-state support report (the kernel's operstates documentation says such an
// interface must be considered usable), counts when the interface is up and has carrier
// (IFF_UP and IFF_RUNNING); every other state does not. The MAC must be real.
bool keep_linux_link(const LinuxLink& link);

// The kept links as adapters, in the given order.
std::vector<AdapterInfo> select_linux_adapters(std::span<const LinuxLink> links);

// The prefix length of a netmask: its leading one bits.
std::uint8_t prefix_length_of(const Ipv4Bytes& netmask);

// The default route's gateway in the text of /proc/net/route: lines with destination 0,
// mask 0 and both RTF_UP and RTF_GATEWAY, the lowest metric first (the earlier line on a
// tie). The kernel prints the addresses as the hexadecimal value of the network-order
// word in host byte order; `little_endian` names the order of the host that wrote it.
std::optional<Ipv4Bytes> default_gateway_from_proc_route(std::string_view text, bool little_endian);

// GetAdaptersAddresses' buffer protocol: a first buffer of `initial_size` bytes; on
// ERROR_BUFFER_OVERFLOW (111) a buffer of the size the system asked for, rounded up to a
// multiple of 8, and another call; at most `max_calls` calls. `call(buffer, size)` returns
// the status and updates size to the size it needs. Gives the buffer that succeeded, or
// nothing on any other status or a last overflow.
struct SizedCallResult {
  std::uint32_t status;
  std::uint32_t needed;
};
template <typename Call>
std::optional<std::vector<std::uint64_t>> query_with_growing_buffer(std::uint32_t initial_size,
                                                                    int max_calls, Call call) {
  constexpr std::uint32_t kSuccess = 0;
  constexpr std::uint32_t kBufferOverflow = 111;
  std::uint32_t size = initial_size;
  for (int attempt = 0; attempt < max_calls; ++attempt) {
    // 8-byte words keep the system's structures aligned.
    std::vector<std::uint64_t> buffer((size + 7) / 8);
    const std::uint32_t offered = static_cast<std::uint32_t>(buffer.size() * 8);
    const SizedCallResult result = call(buffer.data(), offered);
    if (result.status == kSuccess) return buffer;
    if (result.status != kBufferOverflow) return std::nullopt;
    size = result.needed;
  }
  return std::nullopt;
}

}  // namespace pellux::host::os
