// Device and agent names as a client sends them (ClientHello.deviceName,
// PairRequest.deviceName, AiRequest.agentName), cleaned before the host shows, stores or
// logs them.
//
// A name reaches the consent dialog, the tray notifications, the paired-device list and
// the countdown window, so it must not be able to hide behind invisible characters, reverse
// the text around it, break a line or grow without bound.
//
// Thread-safety: pure functions (clean_device_name reads the fixed UI language only).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellux::host::session {

// Longest cleaned name, in code points.
inline constexpr std::size_t kMaxDeviceNameChars = 40;

// Pure. The name with, in this order: control characters (below U+0020 and U+007F to
// U+009F) turned into spaces; the invisible characters U+061C, U+115F, U+1160, U+180E,
// U+200B..U+200F, U+202A..U+202E, U+2060..U+206F, U+3164, U+FEFF and U+FFA0 removed; runs
// of white space (every Unicode White_Space character) collapsed into one U+0020 and the
// ends trimmed; the result cut to kMaxDeviceNameChars code points. Ill-formed UTF-8 reads
// as U+FFFD. May be empty.
std::string clean_name_text(std::string_view raw);

// clean_name_text, with an empty result replaced by the localised word "Device".
std::string clean_device_name(std::string_view raw);

}  // namespace pellux::host::session
