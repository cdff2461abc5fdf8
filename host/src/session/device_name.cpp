#include "session/device_name.h"

#include <cstdint>

#include "common/utf8.h"
#include "i18n/tr.h"

namespace pellux::host::session {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at text[i], advancing i past it. Each ill-formed sequence is
// one U+FFFD and consumes its lead byte only, so nothing valid after it is swallowed.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return cp;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that render as nothing (or as blank filler) and can disguise a name or reverse
// the text around it.
bool is_invisible(char32_t c) {
  return c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 ||
         c == 0xFEFF || c == 0xFFA0;
}

// Unicode's White_Space property. The controls among them are spaces by now, and U+200B
// is invisible rather than white space, so only the visible spaces and separators remain.
bool is_white_space(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string clean_name_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() < 4 * kMaxDeviceNameChars ? raw.size() : 4 * kMaxDeviceNameChars);
  std::size_t chars = 0;
  bool pending_space = false;  // white space seen since the last kept character
  std::size_t i = 0;
  while (i < raw.size() && chars < kMaxDeviceNameChars) {
    char32_t c = next_code_point(raw, i);
    if (is_control(c)) c = U' ';
    if (is_invisible(c)) continue;
    if (is_white_space(c)) {
      pending_space = chars > 0;  // leading white space is trimmed
      continue;
    }
    if (pending_space) {
      out += ' ';
      pending_space = false;
      if (++chars == kMaxDeviceNameChars) break;  // a cut right after a space drops it below
    }
    proto::append_utf8(out, c);
    ++chars;
  }
  // A cut can end on the single space that joined two words; trailing white space is
  // trimmed like leading white space.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string clean_device_name(std::string_view raw) {
  std::string name = clean_name_text(raw);
  if (name.empty()) return i18n::tr(msg::kDeviceDefaultName);
  return name;
}

}  // namespace pellux::host::session
