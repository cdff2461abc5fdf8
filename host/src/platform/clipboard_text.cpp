#include "platform/clipboard_text.h"

#include <algorithm>

#include "common/utf8.h"

namespace pellux::host::platform {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Decoding a whole 32 MiB transfer at once would need four bytes per code point; pieces of
// this size keep the working set small.
constexpr std::size_t kPiece = 64 * 1024;

// The end of a piece that starts at `begin`: at most kPiece bytes on, moved forward past
// continuation bytes so that no ill-formed subsequence (at most 4 bytes, always starting
// with a byte that is not a continuation) is split. After four continuation bytes in a row
// the next byte cannot belong to a subsequence that began before it.
std::size_t piece_end(std::string_view text, std::size_t begin) {
  std::size_t end = std::min(text.size(), begin + kPiece);
  for (int i = 0; i < 4 && end < text.size() && is_continuation(text[end]); ++i) ++end;
  return end;
}

}  // namespace

std::string clipboard_text_from_utf8(std::string_view raw, std::size_t max_units) {
  raw = raw.substr(0, raw.find('\0'));
  std::string out;
  out.reserve(std::min(raw.size(), max_units * 3));
  std::size_t units = 0;
  for (std::size_t begin = 0; begin < raw.size() && units < max_units;) {
    const std::size_t end = piece_end(raw, begin);
    for (char32_t c : proto::decode_utf8_lossy(raw.substr(begin, end - begin))) {
      const std::size_t n = proto::utf16_units(c);
      if (units + n > max_units) {
        if (units < max_units) {
          proto::append_utf8(out, proto::kReplacement);
          ++units;
        }
        break;
      }
      proto::append_utf8(out, c);
      units += n;
    }
    begin = end;
  }
  return out;
}

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char c : latin1) proto::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string utf8_to_latin1(std::string_view utf8) {
  std::string out;
  for (char32_t c : proto::decode_utf8_lossy(utf8)) {
    out.push_back(c <= 0xFF ? static_cast<char>(static_cast<unsigned char>(c)) : '?');
  }
  return out;
}

}  // namespace pellux::host::platform

namespace pellux::host::platform {

std::string clipboard_text_from_utf16(std::u16string_view units, std::size_t max_units) {
  units = units.substr(0, std::min(units.find(u'\0'), max_units));
  std::string out;
  out.reserve(units.size());
  const auto put = [&out](char32_t c) { proto::append_utf8(out, c); };

  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

}  // namespace pellux::host::platform
