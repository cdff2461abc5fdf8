#include "net/mdns_service.h"

#include <algorithm>
#include <array>
#include <optional>

namespace pellux::host::net {
namespace {

// One code point decoded from UTF-8 at `text[i]` (advancing i); nothing for a malformed
// sequence, of which one byte is skipped.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    ++i;
    return std::nullopt;
  }
  if (i + length > text.size()) {
    ++i;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr std::array<char32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += length;
  return cp;
}

struct Range {
  char32_t first;
  char32_t last;
};

// Code points outside ASCII that are not letters or digits: controls, spaces, punctuation,
// symbols, combining marks, joiners and selectors, private use and emoji, by the blocks of
// the Unicode standard that hold nothing else (or almost nothing else) of that kind. The
// scripts' letters and digits lie outside these ranges. (No Unicode database is linked
// into the host for this one rule.)
constexpr std::array<Range, 53> kNotAlphanumeric{{
    {0x0080, 0x00A9}, {0x00AB, 0x00B1}, {0x00B4, 0x00B4}, {0x00B6, 0x00B8},
    {0x00BB, 0x00BB}, {0x00BF, 0x00BF}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7},
    {0x02C2, 0x02C5}, {0x02D2, 0x02DF}, {0x0300, 0x036F}, {0x037E, 0x037E},
    {0x0387, 0x0387}, {0x055A, 0x055F}, {0x0589, 0x058A}, {0x05BE, 0x05BE},
    {0x060C, 0x060D}, {0x061B, 0x061F}, {0x066A, 0x066D}, {0x06D4, 0x06D4},
    {0x0964, 0x0965}, {0x0E3F, 0x0E3F}, {0x1680, 0x1680}, {0x2000, 0x206F},
    {0x20A0, 0x20FF}, {0x2100, 0x2101}, {0x2103, 0x2106}, {0x2108, 0x2109},
    {0x2114, 0x2114}, {0x2116, 0x2118}, {0x211E, 0x2123}, {0x2125, 0x2125},
    {0x2127, 0x2127}, {0x2129, 0x2129}, {0x212E, 0x212E}, {0x213A, 0x213B},
    {0x2140, 0x2144}, {0x214A, 0x214D}, {0x214F, 0x214F}, {0x218A, 0x218B},
    {0x2190, 0x245F}, {0x2500, 0x2775}, {0x2794, 0x2BFF},
    {0x2E00, 0x2E7F}, {0x3000, 0x3004}, {0x3008, 0x3020}, {0xE000, 0xF8FF},
    {0xFE00, 0xFE6F}, {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40},
    {0xFF5B, 0xFF65},
}};
constexpr std::array<Range, 2> kNotAlphanumericAstral{{{0x1F000, 0x1FAFF}, {0xE0000, 0x10FFFF}}};

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  }
  const auto inside = [cp](const Range& r) { return cp >= r.first && cp <= r.last; };
  return std::none_of(kNotAlphanumeric.begin(), kNotAlphanumeric.end(), inside) &&
         std::none_of(kNotAlphanumericAstral.begin(), kNotAlphanumericAstral.end(), inside) &&
         cp != 0xFFFD && cp != 0xFEFF;
}

}  // namespace

std::string sanitize_host_label(std::string_view computer_name) {
  std::string out;
  std::size_t i = 0;
  while (i < computer_name.size()) {
    const std::size_t start = i;
    const auto cp = next_code_point(computer_name, i);
    if (!cp) continue;
    if (*cp == '-' || is_alphanumeric(*cp)) out.append(computer_name.substr(start, i - start));
  }
  if (out.empty()) out = kMdnsFallbackHostLabel;
  return out;
}

std::string overlay_endpoint(std::span<const std::string> reachable) {
  for (const std::string& entry : reachable) {
    if (entry.starts_with("100.")) return entry;
  }
  return {};
}

MdnsService mdns_service(std::string_view computer_name, std::string_view host_id,
                         std::uint16_t port, std::span<const std::string> reachable) {
  MdnsService s;
  s.instance_label = std::string(computer_name);
  s.instance_name = s.instance_label + "." + std::string(kMdnsServiceType) + "." +
                    std::string(kMdnsDomain);
  s.host_name = sanitize_host_label(computer_name) + "." + std::string(kMdnsDomain);
  s.port = port;
  s.txt = {{"id", std::string(host_id)},
           {"v", std::string(kMdnsProtocolVersion)},
           {"ts", overlay_endpoint(reachable)}};
  return s;
}

}  // namespace pellux::host::net
