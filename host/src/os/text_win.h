// UTF-8 <-> UTF-16 for the Win32 calls of this module (Windows build only).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellux::host::os {

// Nothing when the input is not valid UTF-8.
std::optional<std::wstring> to_wide(std::string_view text);
// Nothing when the input holds an unpaired surrogate.
std::optional<std::string> from_wide(std::wstring_view text);
// The system's message text for a Win32 error code, without the trailing line break.
std::string win32_error_text(unsigned long code);

}  // namespace pellux::host::os
