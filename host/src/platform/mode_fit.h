// Fitting a display's mode to a client's screen (the client's virtualDisplay request): the
// choice of the mode as a pure function over the mode list a backend recorded, and the log
// texts of the change.
//
// The fit never raises the resolution above the current mode and never picks a mode
// narrower than 1024 or lower than 640 pixels. Every failure is silent toward the caller;
// only the change attempt itself and the restore are logged, by the backend, with the texts
// below.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pellux::host::platform {

// One display mode as the system enumerates it (Windows: a DEVMODEW's dmPelsWidth,
// dmPelsHeight, dmBitsPerPel, dmDisplayFrequency).
struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits_per_pixel = 0;
  std::uint32_t frequency = 0;
  bool operator==(const DisplayMode&) const = default;
};

inline constexpr std::int64_t kFitMinClientWidth = 320;
inline constexpr std::int64_t kFitMinClientHeight = 240;
inline constexpr std::uint32_t kFitMinModeWidth = 1024;
inline constexpr std::uint32_t kFitMinModeHeight = 640;

// False for a client screen below 320 × 240: such a request changes nothing, and a backend
// checks it before it looks for the display at all.
bool fit_size_allowed(std::int64_t client_width, std::int64_t client_height);

// The mode to switch to, or nothing when no change is to be made.
// `modes` is every mode the system enumerated for the display, in enumeration order; the
// candidates are those with the current mode's bits per pixel and frequency. With the
// target width T = min(1.25 × W, current width) and the client aspect A = W / H, the first
// candidate no larger than the current mode and at least 1024 × 640 is the best, and a
// later such candidate replaces it only with a strictly smaller score
// |w − T| / T + 4 × |w / h − A| (ties keep the earlier mode). Nothing when the client size
// is not allowed, when no candidate qualifies, or when the best has the current size.
// The mode returned is the first candidate of its size, the one a backend switches to.
std::optional<DisplayMode> choose_fit_mode(std::int64_t client_width, std::int64_t client_height,
                                           const DisplayMode& current,
                                           std::span<const DisplayMode> modes);

// "fit: {}x{} -> {}x{} for a {}x{} screen" (current size, new size, client size).
std::string fit_switched_log(const DisplayMode& current, const DisplayMode& chosen,
                             std::int64_t client_width, std::int64_t client_height);
// "fit: could not switch to {}x{} ({})" (new size, the system's result code).
std::string fit_failed_log(const DisplayMode& chosen, std::int64_t result);
// "fit: restored display mode ({})" (the system's result code).
std::string fit_restored_log(std::int64_t result);

}  // namespace pellux::host::platform
