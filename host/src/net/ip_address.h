// IP address values, their canonical texts and their scope.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellux::host::net {

// An IPv4 or IPv6 address (no IPv6 zone).
class IpAddress {
 public:
  using V4 = std::array<std::uint8_t, 4>;
  using V6 = std::array<std::uint8_t, 16>;

  // 0.0.0.0
  constexpr IpAddress() = default;
  static constexpr IpAddress v4(const V4& bytes) {
    IpAddress a;
    for (std::size_t i = 0; i < 4; ++i) a.bytes_[i] = bytes[i];
    return a;
  }
  static constexpr IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return v4(V4{a, b, c, d});
  }
  static constexpr IpAddress v6(const V6& bytes) {
    IpAddress a;
    a.is_v6_ = true;
    a.bytes_ = bytes;
    return a;
  }

  // A dotted quad (four decimal parts 0..255, no leading zeros) or an IPv6 text
  // (RFC 4291 section 2.2: hexadecimal groups, at most one "::", an optional trailing
  // dotted quad). Nothing for anything else, zone suffixes ("%eth0") included.
  static std::optional<IpAddress> parse(std::string_view text);

  bool is_v4() const { return !is_v6_; }
  bool is_v6() const { return is_v6_; }
  // Precondition: is_v4().
  V4 v4_bytes() const { return {bytes_[0], bytes_[1], bytes_[2], bytes_[3]}; }
  // Precondition: is_v6().
  const V6& v6_bytes() const { return bytes_; }
  // The embedded IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
  std::optional<V4> mapped_v4() const;

  // The canonical text: a dotted quad for IPv4; for IPv6 the RFC 5952 form (lower case,
  // no leading zeros, the longest run of two or more zero groups as "::", the first such
  // run on a tie), with an IPv4-mapped address written ::ffff:a.b.c.d.
  std::string to_string() const;

  friend constexpr bool operator==(const IpAddress&, const IpAddress&) = default;
  friend constexpr auto operator<=>(const IpAddress&, const IpAddress&) = default;

 private:
  bool is_v6_ = false;
  V6 bytes_{};  // an IPv4 address fills the first four bytes, the rest stays zero
};

enum class AddressScope { Local, Overlay, Global };

// IPv4: Local for 10/8, 127/8, 172.16/12, 192.168/16, 169.254/16 and 0.0.0.0 itself;
// Overlay for the shared address space 100.64/10; Global otherwise.
// IPv6: an IPv4-mapped address takes its IPv4 address's scope; fd7a:115c:a1e0::/48 is
// Overlay; ::1, ::, fc00::/7 and fe80::/10 are Local; everything else is Global.
AddressScope address_scope(const IpAddress& address);

// "{}:{}" for IPv4 and "[{}]:{}" for IPv6, the address in its canonical text.
std::string endpoint_text(const IpAddress& address, std::uint16_t port);

}  // namespace pellux::host::net
