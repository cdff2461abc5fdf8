// The computer's name as HostHello shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellux::host::platform {

// The Windows backend's fallback.
inline constexpr std::string_view kWindowsComputerNameFallback = "Windows PC";

// `raw` (the backend's source: COMPUTERNAME on Windows) when it is present and valid UTF-8,
// else `fallback`. An empty but present value is kept.
std::string computer_name_or(const std::optional<std::string>& raw, std::string_view fallback);

}  // namespace pellux::host::platform
