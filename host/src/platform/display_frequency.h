// The refresh rate a display's current mode reports (Windows: DEVMODEW.dmDisplayFrequency
// of ENUM_CURRENT_SETTINGS). The values 0 and 1 do not name a rate: they stand for "the
// hardware's default rate", and some drivers (and Wine) report them for every mode. Such a
// mode counts as unreadable, so the display list gives kDefaultRefreshRate (60) rather than a
// refresh rate of 0 Hz that a client would divide by.
//
// Threads: a pure function.
#pragma once

#include <cstdint>
#include <optional>

namespace pellux::host::platform {

constexpr std::optional<double> refresh_rate_from_frequency(std::uint32_t hz) {
  if (hz <= 1) return std::nullopt;
  return static_cast<double>(hz);
}

}  // namespace pellux::host::platform
