// The pointer as the session polls it for the streamed display: its position relative to
// that display and, whenever its shape changed since the last poll of this session, the
// shape as a PNG image with its hot spot.
//
// Threads: CursorSlot belongs to the polling session; CursorResult is a plain value.
#pragma once

#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace pellux::host::platform {

// The caller's last-shape slot: the system's value for the shape last handed out (Windows:
// the HCURSOR; Linux: the XFixes cursor serial). It starts empty, and cursor_state updates
// it as soon as it meets a new shape, before it reads the image, so a shape that could not
// be read is not tried again.
struct CursorSlot {
  std::optional<std::uint64_t> last_shape;
};

struct CursorShape {
  proto::Bytes png;   // 8-bit RGBA
  double width = 0;   // image size in pixels
  double height = 0;
  double hot_x = 0;   // hot spot in image pixels
  double hot_y = 0;
  bool operator==(const CursorShape&) const = default;
};

struct CursorSample {
  // (cursor − display origin) / max(1, display size), so 0..1 across the display.
  double x = 0;
  double y = 0;
  bool visible = false;  // 0 ≤ x < 1 and 0 ≤ y < 1: the pointer is on this display
  std::optional<CursorShape> shape;  // only when the shape changed and could be read
  bool operator==(const CursorSample&) const = default;
};

// Nothing when the display is not in the input geometry table or the pointer can't be read.
using CursorResult = std::optional<CursorSample>;

}  // namespace pellux::host::platform
