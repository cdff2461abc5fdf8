/*
 * Converts IP address literals to bytes and back without calling the OS. parse_ip_address picks
 * the IPv4 or IPv6 parser by the presence of a colon, and the IPv6 parser reuses the IPv4 one for
 * a dotted tail. format_ip_address works from the bytes alone, so different spellings of one
 * address print as the same text. The helpers keep no state and report bad input by returning
 * false, which becomes nullopt.
 */
#include "handshake/ip_text.h"

#include <array>
#include <cstdint>
#include <vector>

namespace pellux::proto {
namespace {

// Needs room for 4 bytes at out and writes each part as it is read, so a failure can leave some of
// them changed.
bool parse_ipv4(std::string_view text, std::uint8_t* out) {
  int part = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or less. A fourth digit is then met where a
    // dot or the end is required, so "1234.0.0.1" is refused.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    std::size_t digits = i - start;
    // A lone "0" passes, but "00" and "01" do not.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    out[part++] = static_cast<std::uint8_t>(value);
    if (part == 4) return i == text.size();
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses "g:g:...:g" (possibly empty) into 16-bit groups; a dotted-quad last element
// counts as two groups where allowed.
bool parse_groups(std::string_view part, bool allow_ipv4_tail, std::vector<std::uint16_t>& out) {
  // An empty side of "::" is valid and adds no group. The test stands outside the loop so that an
  // empty rest after a trailing colon, as in "1:", still fails below.
  if (part.empty()) return true;
  while (true) {
    std::size_t colon = part.find(':');
    std::string_view element = part.substr(0, colon);
    bool last = colon == std::string_view::npos;
    if (last && allow_ipv4_tail && element.find('.') != std::string_view::npos) {
      std::uint8_t v4[4];
      if (!parse_ipv4(element, v4)) return false;
      out.push_back(static_cast<std::uint16_t>(v4[0] << 8 | v4[1]));
      out.push_back(static_cast<std::uint16_t>(v4[2] << 8 | v4[3]));
      return true;
    }
    if (element.empty() || element.size() > 4) return false;
    unsigned value = 0;
    for (char c : element) {
      int d = hex_digit(c);
      if (d < 0) return false;
      value = value << 4 | static_cast<unsigned>(d);
    }
    out.push_back(static_cast<std::uint16_t>(value));
    if (last) return true;
    part.remove_prefix(colon + 1);
  }
}

bool parse_ipv6(std::string_view text, ByteArray<16>& out) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parse_groups(text, true, head) || head.size() != 8) return false;
  } else {
    std::string_view right = text.substr(gap + 2);
    if (right.find("::") != std::string_view::npos) return false;
    if (!parse_groups(text.substr(0, gap), false, head) || !parse_groups(right, true, tail)) {
      return false;
    }
    // "::" stands for at least one zero group.
    if (head.size() + tail.size() > 7) return false;
  }
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < head.size(); ++i) groups[i] = head[i];
  // The tail is aligned to the end. For "2001:db8::1" the head fills groups 0 and 1, the tail
  // fills group 7, and groups 2 to 6 stay zero.
  for (std::size_t i = 0; i < tail.size(); ++i) groups[8 - tail.size() + i] = tail[i];
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
  }
  return true;
}

void append_ipv4(std::string& out, const std::uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(b[i]);
  }
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  IpAddress address;
  if (text.find(':') == std::string_view::npos) {
    if (!parse_ipv4(text, address.bytes.data())) return std::nullopt;
    address.family = IpAddress::Family::V4;
    return address;
  }
  if (!parse_ipv6(text, address.bytes)) return std::nullopt;
  address.family = IpAddress::Family::V6;
  return address;
}

std::string format_ip_address(const IpAddress& address) {
  const auto& b = address.bytes;
  std::string out;
  if (address.family == IpAddress::Family::V4) {
    append_ipv4(out, b.data());
    return out;
  }

  // RFC 5952 section 5: the IPv4-mapped prefix is written in mixed notation.
  bool mapped = b[10] == 0xff && b[11] == 0xff;
  for (int i = 0; i < 10 && mapped; ++i) mapped = b[i] == 0;
  if (mapped) {
    out = "::ffff:";
    append_ipv4(out, b.data() + 12);
    return out;
  }

  std::array<unsigned, 8> groups{};
  for (int i = 0; i < 8; ++i) groups[i] = unsigned{b[2 * i]} << 8 | b[2 * i + 1];

  // RFC 5952 section 4.2: compress the longest run of zero groups, the first one on a
  // tie, and never a single group.
  int best_start = -1;
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Starting best_len at 1 rules out single groups, and the strict comparison keeps the first of
    // equal runs: 2001:db8:0:0:1:0:0:1 prints as "2001:db8::1:0:0:1".
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }

  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own ++i steps over the last group of the run.
      i += best_len - 1;
      continue;
    }
    // The group after the run gets no colon because "::" already ends with one. Without a run the
    // sum is -1 + 1 = 0, so the test changes nothing.
    if (i > 0 && i != best_start + best_len) out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (groups[i] >> shift) & 0xf;
      // Skips leading zeros, so 0db8 prints as "db8"; shift 0 is printed regardless, so a zero
      // group still gives "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
  }
  return out;
}

}  // namespace pellux::proto
