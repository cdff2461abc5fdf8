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

// The longest prefix of `text` that fits in `budget` UTF-16 units; cutting between code
// points can never split a surrogate pair or a UTF-8 sequence.
std::u32string_view prefix_within(std::u32string_view text, std::size_t budget) {
  std::size_t units = 0, i = 0;
  for (; i < text.size(); ++i) {
    const std::size_t w = utf16_units(text[i]);
    if (units + w > budget) break;
    units += w;
  }
  return text.substr(0, i);
}

// Step 5 with a limit of `budget` units.
void fit_length(std::u32string& name, std::size_t budget) {
  if (utf16_length(name) <= budget) return;
  const std::u32string_view view(name);
  const std::size_t dot = extension_dot(view);
  if (dot != std::u32string_view::npos) {
    const std::u32string_view extension = view.substr(dot);
    const std::size_t extension_units = utf16_length(extension);
    if (extension_units < budget) {
      const std::u32string_view stem = prefix_within(view.substr(0, dot), budget - extension_units);
      if (!stem.empty()) {
        name = std::u32string(stem) + std::u32string(extension);
        return;
      }
    }
  }
  // A stem of nothing would leave a name beginning with its dot, which step 4 forbids.
  name = std::u32string(prefix_within(view, budget));
  strip_trailing_spaces_and_dots(name);
}

char32_t ascii_upper(char32_t c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

bool device_name(std::u32string_view name) {
  std::u32string stem(name.substr(0, std::min(name.find('.'), name.size())));
  std::transform(stem.begin(), stem.end(), stem.begin(), ascii_upper);
  static constexpr std::array<std::u32string_view, 6> kFixed = {U"CON", U"PRN",    U"AUX",
                                                                U"NUL", U"CONIN$", U"CONOUT$"};
  if (std::find(kFixed.begin(), kFixed.end(), stem) != kFixed.end()) return true;
  return stem.size() == 4 && (stem.starts_with(U"COM") || stem.starts_with(U"LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string sanitize_name(std::string_view proposed) {
  std::u32string text = decode_utf8_lossy(proposed);

  const std::size_t sep = text.find_last_of(U"/\\");
  std::u32string name = sep == std::u32string::npos ? std::move(text) : text.substr(sep + 1);

  std::erase_if(name, invisible);
  std::replace_if(name.begin(), name.end(), forbidden, U'_');

  const std::size_t first = name.find_first_not_of(U'.');
  name.erase(0, std::min(first, name.size()));
  strip_trailing_spaces_and_dots(name);

  const std::u32string cleaned = name;
  fit_length(name, kMaxFileNameUnits);

  if (device_name(name)) {
    // The "_" must not push the name past the limit: the name is then made one unit
    // shorter from the same text, which may also end its likeness to a device name.
    if (utf16_length(name) + 1 > kMaxFileNameUnits) {
      name = cleaned;
      fit_length(name, kMaxFileNameUnits - 1);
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
