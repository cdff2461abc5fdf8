// IP address literals without the OS: strict parsing of dotted-quad IPv4 and RFC 4291
// IPv6 text, and printing in the one canonical form (RFC 5952), so that a signed text is
// the same on every OS and every C library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace pellux::proto {

struct IpAddress {
  enum class Family { V4, V6 };
  Family family = Family::V4;
  ByteArray<16> bytes{};  // network order; an IPv4 address uses the first 4 bytes

  bool operator==(const IpAddress&) const = default;
};

// IPv4: exactly four decimal parts 0..255, no leading zeros ("010.0.0.1" is refused, as
// some readers take it for octal). IPv6: hexadecimal groups of 1 to 4 digits in either
// case, at most one "::", an optional dotted-quad tail. No zone ("%eth0"), no brackets,
// no white space.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// IPv4 as a dotted quad; IPv6 in lower case without leading zeros, with the longest run
// (the first of equal runs) of two or more zero groups written "::", and IPv4-mapped
// addresses (::ffff:0:0/96) as "::ffff:" followed by a dotted quad.
std::string format_ip_address(const IpAddress& address);

}  // namespace pellux::proto
