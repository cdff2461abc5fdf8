// Reading the process environment as text.
//
// Thread-safety: safe from any thread as long as nothing changes the environment at the
// same time (the host never does).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellux::host::os {

// The value of an environment variable as UTF-8, or nothing when it is unset or its value
// is not valid text (invalid UTF-8 on Linux, unpaired surrogates on Windows). An empty
// value is returned as the empty text; callers decide what that means.
std::optional<std::string> env_text(std::string_view name);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace pellux::host::os
