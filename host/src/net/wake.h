// Wake-on-LAN: this host's MAC addresses (which clients keep to wake it later), the
// broadcast targets of the local networks, and the sender of magic packets.
//
// Thread-safety: safe from any thread at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/ip_address.h"
#include "os/net_info.h"

namespace pellux::host::net {

using AdapterInfo = os::AdapterInfo;
using MacAddress = os::MacBytes;
using MagicPacket = std::array<std::uint8_t, 102>;

inline constexpr IpAddress kLimitedBroadcast = IpAddress::v4(255, 255, 255, 255);
inline constexpr std::array<std::uint16_t, 2> kWakePorts{9, 7};

// One text per adapter, in adapter order, duplicates kept: the MAC as two-digit lower-case
// hexadecimal joined by ":" (0a:1b:2c:3d:4e:5f).
std::vector<std::string> mac_addresses();
std::vector<std::string> mac_addresses_of(std::span<const AdapterInfo> adapters);

// 255.255.255.255 first, then the directed broadcast of every adapter address with a
// prefix length of 1 to 30, each once, in adapter and address order.
std::vector<IpAddress> wake_targets();
std::vector<IpAddress> wake_targets_of(std::span<const AdapterInfo> adapters);

// Six parts separated by ":" or "-", each one or two hexadecimal digits after an optional
// single "+". Nothing for anything else.
std::optional<MacAddress> parse_mac(std::string_view text);

// 6 bytes 0xFF, then the MAC 16 times.
MagicPacket magic_packet(const MacAddress& mac);

// Sends, from one UDP socket bound to 0.0.0.0:0 with broadcast enabled, the magic packet
// of every MAC that parse_mac accepts to every IPv4 target, to each of `ports` in turn
// (MAC by MAC, target by target, port by port). Unparsable MACs, IPv6 targets and failed
// sends are skipped. Returns the number of datagrams sent (0 when no socket could be
// opened).
std::size_t send_wake(std::span<const std::string> macs, std::span<const IpAddress> targets,
                      std::span<const std::uint16_t> ports = kWakePorts);

}  // namespace pellux::host::net
