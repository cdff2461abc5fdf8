/*
 * Converts between UTF-8 bytes and code points, and counts UTF-16 units. The decoder walks the
 * bytes once, emits one code point per well-formed sequence or one replacement per malformed
 * piece, and advances at least one byte each time, so it always ends. The encoder does not check
 * its input and relies on getting scalar values. The decoder yields nothing else, so chaining the
 * two gives well-formed text.
 */
#include "common/utf8.h"

#include <cstdint>

namespace pellux::proto {
namespace {

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  // Each code point consumes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      out.push_back(b);
      ++p;
      continue;
    }
    // Length of the sequence and the range its second byte must fall in (Unicode Table 3-7,
    // "Well-Formed UTF-8 Byte Sequences").
    std::size_t len = 0;
    // Narrowing this range for some lead bytes also rejects overlong forms: E0 80 would start a
    // three-byte encoding of a value below U+0800.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (in(b, 0xC2, 0xDF)) {
      len = 2;
      cp = b & 0x1F;
    } else if (in(b, 0xE0, 0xEF)) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // U+D800..U+DFFF are not scalar values
    } else if (in(b, 0xF0, 0xF4)) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out.push_back(kReplacement);  // 80..C1 and F5..FF never start a sequence
      ++p;
      continue;
    }
    std::size_t got = 1;
    while (got < len && p + got < end) {
      const unsigned char c = p[got];
      if (got == 1 ? !in(c, lo, hi) : !in(c, 0x80, 0xBF)) break;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
      ++got;
    }
    if (got == len) {
      out.push_back(cp);
    } else {
      out.push_back(kReplacement);  // the maximal subpart p[0, got)
    }
    // The byte that stopped the loop is not consumed and is examined next as a possible start, so
    // E2 82 41 gives U+FFFD and then "A".
    p += got;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

std::string utf8_lossy(std::string_view text) { return encode_utf8(decode_utf8_lossy(text)); }

std::size_t utf16_length(std::u32string_view code_points) {
  std::size_t n = 0;
  for (char32_t c : code_points) n += utf16_units(c);
  return n;
}

}  // namespace pellux::proto
