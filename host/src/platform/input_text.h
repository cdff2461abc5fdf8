// The rules of a "type this text" event on Windows: the text as UTF-16 code units, the two
// KEYEVENTF_UNICODE records per unit, and how long the injector waits before it re-opens an
// input method it closed so that the method would not take the characters.
//
// Threads: free functions. Lifetime: none.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_records.h"

namespace pellux::host::platform {

// The UTF-16 code units of UTF-8 text; each ill-formed sequence becomes one U+FFFD.
std::u16string utf16_units(std::string_view utf8);

// Per unit a down (kKeyUnicode) and an up (kKeyUnicode | kKeyUp) with wScan = the unit.
std::vector<KeyboardRecord> text_records(std::u16string_view units);

// min(units, 470) ms + 30 ms: long enough for the target to take the characters from its
// queue before the input method opens again.
std::chrono::milliseconds ime_reopen_wait(std::size_t units);

}  // namespace pellux::host::platform

namespace pellux::host::platform {

// A text event types at most this many characters on every desktop (the X11 injector has
// the same cap): a megabyte of text would otherwise keep the session's thread in one input
// call for many seconds while the desktop takes two records per unit.
inline constexpr std::size_t kMaxTypedCharacters = 4096;

// The UTF-16 units of the first kMaxTypedCharacters characters of `utf8`; `cut` tells
// whether anything was left out.
std::u16string typed_units(std::string_view utf8, bool& cut);

}  // namespace pellux::host::platform
