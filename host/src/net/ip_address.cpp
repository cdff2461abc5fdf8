#include "net/ip_address.h"

#include <charconv>
#include <vector>

#include "fmt/format.h"

namespace pellux::host::net {
namespace {

std::optional<IpAddress::V4> parse_dotted_quad(std::string_view text) {
  IpAddress::V4 out{};
  std::size_t part = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      if (value > 255 || i - start >= 3) return std::nullopt;
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0) return std::nullopt;
    if (digits > 1 && text[start] == '0') return std::nullopt;  // "01" could be read as octal
    out[part++] = static_cast<std::uint8_t>(value);
    if (part == 4) break;
    if (i >= text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups of one side of "::" (or of the whole text when there is none); a trailing
// dotted quad becomes two groups when `allow_v4_tail`.
std::optional<std::vector<std::uint16_t>> parse_groups(std::string_view text, bool allow_v4_tail) {
  std::vector<std::uint16_t> groups;
  if (text.empty()) return groups;
  std::size_t i = 0;
  while (true) {
    const std::size_t end = text.find(':', i);
    const std::string_view piece =
        text.substr(i, end == std::string_view::npos ? text.npos : end - i);
    if (end == std::string_view::npos && allow_v4_tail &&
        piece.find('.') != std::string_view::npos) {
      auto quad = parse_dotted_quad(piece);
      if (!quad) return std::nullopt;
      groups.push_back(static_cast<std::uint16_t>((*quad)[0] << 8 | (*quad)[1]));
      groups.push_back(static_cast<std::uint16_t>((*quad)[2] << 8 | (*quad)[3]));
      return groups;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
      const int h = hex_value(c);
      if (h < 0) return std::nullopt;
      value = value << 4 | static_cast<unsigned>(h);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (end == std::string_view::npos) return groups;
    i = end + 1;
  }
}

std::optional<IpAddress::V6> parse_ipv6(std::string_view text) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  bool compressed = false;
  if (const auto gap = text.find("::"); gap != std::string_view::npos) {
    compressed = true;
    const std::string_view left = text.substr(0, gap);
    const std::string_view right = text.substr(gap + 2);
    if (right.find("::") != std::string_view::npos) return std::nullopt;
    auto l = parse_groups(left, false);
    auto r = parse_groups(right, true);
    if (!l || !r) return std::nullopt;
    head = std::move(*l);
    tail = std::move(*r);
    // "::" stands for at least one zero group.
    if (head.size() + tail.size() > 7) return std::nullopt;
  } else {
    auto all = parse_groups(text, true);
    if (!all || all->size() != 8) return std::nullopt;
    head = std::move(*all);
  }
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t k = 0; k < head.size(); ++k) groups[k] = head[k];
  if (compressed) {
    for (std::size_t k = 0; k < tail.size(); ++k) groups[8 - tail.size() + k] = tail[k];
  }
  IpAddress::V6 out{};
  for (std::size_t k = 0; k < 8; ++k) {
    out[2 * k] = static_cast<std::uint8_t>(groups[k] >> 8);
    out[2 * k + 1] = static_cast<std::uint8_t>(groups[k]);
  }
  return out;
}

std::string dotted_quad(const IpAddress::V4& b) {
  return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

bool in_v4(const IpAddress::V4& a, std::uint8_t b0, std::uint8_t b1, int prefix) {
  const std::uint32_t value =
      std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
  const std::uint32_t net = std::uint32_t{b0} << 24 | std::uint32_t{b1} << 16;
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (value & mask) == (net & mask);
}

AddressScope scope_v4(const IpAddress::V4& a) {
  if (in_v4(a, 10, 0, 8) || in_v4(a, 127, 0, 8) || in_v4(a, 172, 16, 12) ||
      in_v4(a, 192, 168, 16) || in_v4(a, 169, 254, 16) || a == IpAddress::V4{0, 0, 0, 0}) {
    return AddressScope::Local;
  }
  if (in_v4(a, 100, 64, 10)) return AddressScope::Overlay;
  return AddressScope::Global;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    if (auto quad = parse_dotted_quad(text)) return v4(*quad);
    return std::nullopt;
  }
  if (auto bytes = parse_ipv6(text)) return v6(*bytes);
  return std::nullopt;
}

std::optional<IpAddress::V4> IpAddress::mapped_v4() const {
  if (!is_v6_) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    if (bytes_[i] != 0) return std::nullopt;
  }
  if (bytes_[10] != 0xff || bytes_[11] != 0xff) return std::nullopt;
  return V4{bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
}

std::string IpAddress::to_string() const {
  if (!is_v6_) return dotted_quad(v4_bytes());
  if (auto mapped = mapped_v4()) return "::ffff:" + dotted_quad(*mapped);

  std::array<unsigned, 8> groups{};
  for (std::size_t k = 0; k < 8; ++k) groups[k] = unsigned{bytes_[2 * k]} << 8 | bytes_[2 * k + 1];
  // RFC 5952 section 4.2: the longest run of zero groups, the first on a tie, and only a
  // run of at least two.
  std::size_t best_start = 8, best_len = 0;
  for (std::size_t k = 0; k < 8;) {
    if (groups[k] != 0) {
      ++k;
      continue;
    }
    std::size_t run = k;
    while (run < 8 && groups[run] == 0) ++run;
    if (run - k > best_len) {
      best_start = k;
      best_len = run - k;
    }
    k = run;
  }
  if (best_len < 2) best_start = 8;

  std::string out;
  for (std::size_t k = 0; k < 8; ++k) {
    if (k == best_start) {
      out += "::";
      k += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    out += fmt::format("{:x}", groups[k]);
  }
  return out;
}

AddressScope address_scope(const IpAddress& address) {
  if (address.is_v4()) return scope_v4(address.v4_bytes());
  if (auto mapped = address.mapped_v4()) return scope_v4(*mapped);
  const auto& b = address.v6_bytes();
  // fd7a:115c:a1e0::/48 lies inside fc00::/7, so it is checked first.
  if (b[0] == 0xfd && b[1] == 0x7a && b[2] == 0x11 && b[3] == 0x5c && b[4] == 0xa1 &&
      b[5] == 0xe0) {
    return AddressScope::Overlay;
  }
  bool all_zero_but_last = true;
  for (std::size_t i = 0; i < 15; ++i) all_zero_but_last = all_zero_but_last && b[i] == 0;
  if (all_zero_but_last && (b[15] == 0 || b[15] == 1)) return AddressScope::Local;  // :: and ::1
  if ((b[0] & 0xfe) == 0xfc) return AddressScope::Local;                            // fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressScope::Local;            // fe80::/10
  return AddressScope::Global;
}

std::string endpoint_text(const IpAddress& address, std::uint16_t port) {
  if (address.is_v4()) return fmt::format("{}:{}", address.to_string(), port);
  return fmt::format("[{}]:{}", address.to_string(), port);
}

}  // namespace pellux::host::net
