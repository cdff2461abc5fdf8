#include "files/sanitize_name.h"

#include <algorithm>
#include <array>

#include "common/utf8.h"

namespace pellux::proto {
namespace {


// Position of the dot that starts the extension, or npos (see split_name).
template <typename View>
std::size_t extension_dot(View name) {
  const std::size_t dot = name.rfind('.');
  if (dot == View::npos || dot == 0) return View::npos;
  if (name.size() == 2 && name[0] == '.' && name[1] == '.') return View::npos;
  return dot;
}

bool invisible(char32_t c) {
  // Almost every character of a name lies below the first of them: one comparison.
  if (c < 0x061C) return false;
  return c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 ||
         c == 0xFEFF || c == 0xFFA0;
}

bool forbidden(char32_t c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '|':
      return true;
    default:
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

void strip_trailing_spaces_and_dots(std::u32string& name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
}

std::size_t utf8_bytes(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::size_t utf8_length(std::u32string_view text) {
  std::size_t n = 0;
  for (char32_t c : text) n += utf8_bytes(c);
  return n;
}

// Stops at the first character past a limit: a proposed name may be far longer than any
// limit, and only whether it fits matters here.
bool fits(std::u32string_view text, const NameLimits& limits) {
  std::size_t units = 0, bytes = 0;
  for (char32_t c : text) {
    units += utf16_units(c);
    bytes += utf8_bytes(c);
    if (units > limits.utf16_units || bytes > limits.utf8_bytes) return false;
  }
  return true;
}

// The longest prefix of `text` that fits in `units` UTF-16 units and `bytes` bytes of UTF-8;
// cutting between code points can never split a surrogate pair or a UTF-8 sequence.
std::u32string_view prefix_within(std::u32string_view text, std::size_t units, std::size_t bytes) {
  std::size_t used_units = 0, used_bytes = 0, i = 0;
  for (; i < text.size(); ++i) {
    const std::size_t w = utf16_units(text[i]);
    const std::size_t b = utf8_bytes(text[i]);
    if (used_units + w > units || used_bytes + b > bytes) break;
    used_units += w;
    used_bytes += b;
  }
  return text.substr(0, i);
}

// Step 5 within `limits`.
void fit_length(std::u32string& name, const NameLimits& limits) {
  if (fits(name, limits)) return;
  const std::u32string_view view(name);
  const std::size_t dot = extension_dot(view);
  if (dot != std::u32string_view::npos) {
    const std::u32string_view extension = view.substr(dot);
    const std::size_t extension_units = utf16_length(extension);
    const std::size_t extension_bytes = utf8_length(extension);
    if (extension_units < limits.utf16_units && extension_bytes < limits.utf8_bytes) {
      const std::u32string_view stem =
          prefix_within(view.substr(0, dot), limits.utf16_units - extension_units,
                        limits.utf8_bytes - extension_bytes);
      if (!stem.empty()) {
        name = std::u32string(stem) + std::u32string(extension);
        return;
      }
    }
  }
  // A stem of nothing would leave a name beginning with its dot, which step 4 forbids.
  name = std::u32string(prefix_within(view, limits.utf16_units, limits.utf8_bytes));
  strip_trailing_spaces_and_dots(name);
}

char32_t ascii_upper(char32_t c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

bool device_name(std::u32string_view name) {
  // No device name is longer than "CONOUT$": a longer stem is not one, and is not copied.
  const std::u32string_view whole_stem = name.substr(0, std::min(name.find('.'), name.size()));
  if (whole_stem.size() > 7) return false;
  std::u32string stem(whole_stem);
  std::transform(stem.begin(), stem.end(), stem.begin(), ascii_upper);
  static constexpr std::array<std::u32string_view, 6> kFixed = {U"CON", U"PRN",    U"AUX",
                                                                U"NUL", U"CONIN$", U"CONOUT$"};
  if (std::find(kFixed.begin(), kFixed.end(), stem) != kFixed.end()) return true;
  return stem.size() == 4 && (stem.starts_with(U"COM") || stem.starts_with(U"LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string sanitize_name(std::string_view proposed, const NameLimits& limits) {
  // Step 1 on the bytes, so that only the kept part is decoded: "/" and "\\" are ASCII,
  // which UTF-8 never uses inside a sequence and the lossy decoder never takes into one.
  std::size_t start = proposed.size();
  while (start > 0 && proposed[start - 1] != '/' && proposed[start - 1] != '\\') --start;
  std::u32string name = decode_utf8_lossy(proposed.substr(start));

  std::erase_if(name, invisible);
  std::replace_if(name.begin(), name.end(), forbidden, U'_');

  const std::size_t first = name.find_first_not_of(U'.');
  name.erase(0, std::min(first, name.size()));
  strip_trailing_spaces_and_dots(name);

  // The text before step 5 is needed again only for a device name that was shortened;
  // a name within the limits is left as it is by step 5, so it needs no copy.
  const bool shortened = !fits(name, limits);
  std::u32string cleaned;
  if (shortened) {
    cleaned = name;
    fit_length(name, limits);
  }

  if (device_name(name)) {
    // The "_" must not push the name past a limit: the name is then made one unit (and
    // byte) shorter from the same text, which may also end its likeness to a device name.
    const NameLimits shorter{limits.utf16_units - 1, limits.utf8_bytes - 1};
    if (!fits(name, shorter)) {
      if (shortened) name = std::move(cleaned);
      fit_length(name, shorter);
    }
    if (device_name(name)) name.insert(name.begin(), U'_');
  }
  return encode_utf8(name);
}

NameParts split_name(std::string_view name) {
  const std::size_t dot = extension_dot(name);
  if (dot == std::string_view::npos) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

}  // namespace pellux::proto
