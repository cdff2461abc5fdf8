// The text rules of the clipboard: what text read text hands out, and the Latin-1 form that
// X11's STRING target carries.
//
// The host hands the session well-formed UTF-8 of at most kMaxClipboardTextUnits UTF-16
// code units (the client's and Windows' unit of length), ending before the first U+0000:
// Windows clipboard text ends at its first NUL unit, and X11 owners that append a NUL
// terminator must not get it sent along. Ill-formed input is replaced, never fatal.
//
// Threads: pure functions over plain values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellux::host::platform {

inline constexpr std::size_t kMaxClipboardTextUnits = 10'000'000;

// `raw` (UTF-8, possibly ill-formed) cut at its first NUL, each ill-formed subsequence
// replaced by U+FFFD, and cut after `max_units` UTF-16 units. A character of two units that
// would end past the limit becomes one U+FFFD, as the lone high surrogate left by cutting
// UTF-16 at the limit becomes on Windows.
std::string clipboard_text_from_utf8(std::string_view raw,
                                     std::size_t max_units = kMaxClipboardTextUnits);

// ISO 8859-1 bytes as UTF-8 (every byte is the code point of the same value).
std::string latin1_to_utf8(std::string_view latin1);

// UTF-8 as ISO 8859-1 for owners' STRING conversions: code points above U+00FF, and
// ill-formed input, become '?'.
std::string utf8_to_latin1(std::string_view utf8);

}  // namespace pellux::host::platform

namespace pellux::host::platform {

// UTF-16 (Windows' CF_UNICODETEXT) as clipboard text: cut at the first NUL unit and after
// `max_units` units, each unpaired surrogate replaced by U+FFFD.
std::string clipboard_text_from_utf16(std::u16string_view units,
                                      std::size_t max_units = kMaxClipboardTextUnits);

}  // namespace pellux::host::platform
