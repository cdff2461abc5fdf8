// JSON text pieces shared by settings.json and the paired-list signature. Internal to store/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellux::host::store {

// Appends `text` as a quoted JSON string: '"', '\\' and control characters escaped, valid
// UTF-8 passed through, ill-formed UTF-8 replaced by U+FFFD. The replacement keeps the file
// loadable whatever bytes a name holds, and it is a fixed function of the text, so the
// signature of a list computed before a save equals the one computed after the next load.
void append_json_string(std::string& out, std::string_view text);

// An integer, or null when absent.
void append_json_optional(std::string& out, const std::optional<std::int64_t>& value);

}  // namespace pellux::host::store
