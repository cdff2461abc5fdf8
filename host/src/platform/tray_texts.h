// The length limits of the notification icon's texts: NOTIFYICONDATAW holds the tip in 128
// UTF-16 units, the balloon title in 64 and its text in 256, each with its terminating NUL,
// so longer texts (a long device name, a long translation) are cut to 127, 63 and 255 units.
// A cut never splits a surrogate pair: a character of two units that would end past the
// limit is left out whole.
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellux::host::platform {

inline constexpr std::size_t kTrayTipUnits = 127;
inline constexpr std::size_t kBalloonTitleUnits = 63;
inline constexpr std::size_t kBalloonTextUnits = 255;

// UTF-8 text as at most `max_units` UTF-16 units (ill-formed input becomes U+FFFD).
std::u16string utf16_cut(std::string_view utf8, std::size_t max_units);

}  // namespace pellux::host::platform
