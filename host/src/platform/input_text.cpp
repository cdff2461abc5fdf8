#include "platform/input_text.h"

#include <algorithm>

#include "common/utf8.h"

namespace pellux::host::platform {

std::u16string utf16_units(std::string_view utf8) {
  const std::u32string code_points = proto::decode_utf8_lossy(utf8);
  std::u16string units;
  units.reserve(proto::utf16_length(code_points));
  for (char32_t c : code_points) {
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

std::vector<KeyboardRecord> text_records(std::u16string_view units) {
  std::vector<KeyboardRecord> records;
  records.reserve(units.size() * 2);
  for (char16_t unit : units) {
    records.push_back({static_cast<std::uint16_t>(unit), kKeyUnicode});
    records.push_back({static_cast<std::uint16_t>(unit), kKeyUnicode | kKeyUp});
  }
  return records;
}

std::chrono::milliseconds ime_reopen_wait(std::size_t units) {
  return std::chrono::milliseconds{static_cast<std::int64_t>(std::min<std::size_t>(units, 470)) + 30};
}

}  // namespace pellux::host::platform

namespace pellux::host::platform {

std::u16string typed_units(std::string_view utf8, bool& cut) {
  std::size_t end = 0;
  std::size_t characters = 0;
  // Count characters on the UTF-8 bytes (a lead byte or an ASCII byte starts one; each
  // ill-formed byte becomes one U+FFFD, so counting non-continuation bytes can only
  // undercount, never split a character that the lossy decoder keeps whole).
  while (end < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[end]);
    if ((byte & 0xC0) != 0x80) {
      if (characters == kMaxTypedCharacters) break;
      ++characters;
    }
    ++end;
  }
  cut = end < utf8.size();
  std::u16string units = utf16_units(utf8.substr(0, end));
  return units;
}

}  // namespace pellux::host::platform
