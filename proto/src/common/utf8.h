// UTF-8 decoding and encoding shared by the protocol and host modules (file names, transfer
// ids, JSON strings, device names).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellux::proto {

constexpr char32_t kReplacement = 0xFFFD;

// Code points of `text`. Every ill-formed subsequence becomes one U+FFFD, following
// Unicode's recommended practice of replacing each maximal subpart (so "\xE2\x82" is one
// replacement, "\xC0\xAF" two); surrogate code points encoded in UTF-8 are ill-formed.
std::u32string decode_utf8_lossy(std::string_view text);

// Appends the UTF-8 of one Unicode scalar value (no surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// UTF-8 of code points that are Unicode scalar values (no surrogates, at most U+10FFFF).
std::string encode_utf8(std::u32string_view code_points);

// The same text with ill-formed subsequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Length of the code point in UTF-16 code units (2 for U+10000 and above).
constexpr std::size_t utf16_units(char32_t c) { return c >= 0x10000 ? 2 : 1; }
std::size_t utf16_length(std::u32string_view code_points);

}  // namespace pellux::proto
