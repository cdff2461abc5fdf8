// Feeds arbitrary bytes to sanitize_name as a proposed file name and checks what every
// result must satisfy: valid UTF-8, at most 200 UTF-16 units, none of the characters that
// Windows forbids or that hide text, no leading dot, no trailing space or dot, no device
// name before the first dot, and a second pass changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "files/sanitize_name.h"

using namespace pellux::proto;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Strict decoder written apart from the one under test; nullopt on any ill-formed input.
std::optional<std::u32string> strict_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool banned(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {  // a switch, not a search of a string per character: the check runs per input
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '|': case '\\':
      return true;
    default:
      break;
  }
  if (c < 0x061C) return false;
  return c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 ||
         c == 0xFEFF || c == 0xFFA0;
}

bool device(std::u32string_view name) {
  const std::u32string_view whole_stem = name.substr(0, name.find(U'.'));
  if (whole_stem.size() > 7) return false;  // longer than "CONOUT$"
  std::string stem;
  for (char32_t c : whole_stem) {
    if (c >= 0x80) return false;
    stem.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$") {
    return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view proposed(reinterpret_cast<const char*>(data), size);
  const std::string out = sanitize_name(proposed);

  const auto cps = strict_utf8(out);
  check(cps.has_value());
  std::size_t units = 0;
  for (char32_t c : *cps) {
    check(!banned(c));
    units += c >= 0x10000 ? 2 : 1;
  }
  check(units <= kMaxFileNameUnits);
  if (!cps->empty()) {
    check(cps->front() != U'.');
    check(cps->back() != U'.' && cps->back() != U' ');
  }
  check(!device(*cps));
  check(sanitize_name(out) == out);
  return 0;
}
