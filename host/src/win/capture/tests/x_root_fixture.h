// Paints the X root window of the X server that Wine runs on (scripts/wine-tests starts a
// private Xvfb), with Debian's xsetroot run as a Unix program: Wine's CreateProcessW starts
// ELF binaries by their Unix path (without a handle to wait on, so the painter waits for the
// screen to show the picture). GDI reads the root through Wine's display driver, so a known
// picture there is a known picture in every screen capture.
#pragma once

#include <cstdint>

namespace pellux::host::win::testing {

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The root in one colour; true once the screen shows it (within 10 s).
bool paint_solid(Rgb colour);

// The root tiled with a 16 × 16 checkerboard of 8-pixel squares: `fg` where
// (x mod 16 < 8) equals (y mod 16 < 8), `bg` elsewhere. True once the screen shows it.
bool paint_checkerboard(Rgb fg, Rgb bg);

constexpr bool checker_is_fg(std::int32_t x, std::int32_t y) {
  return ((x % 16) < 8) == ((y % 16) < 8);
}

}  // namespace pellux::host::win::testing
