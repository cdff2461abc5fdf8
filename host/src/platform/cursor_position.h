// Where the pointer is relative to one display, in the fractions the cursor message
// carries: 0 at the display's left (top) edge, 1 at its right (bottom) edge.
//
// The pointer counts as visible exactly when it lies on this display; whether the system
// currently shows a pointer at all is not asked, as the client draws its own.
//
// Threads: a pure function.
#pragma once

#include <cstdint>

#include "platform/cursor_state.h"
#include "platform/display_geometry.h"

namespace pellux::host::platform {

// x = (cursor_x − left) / max(1, right − left), y likewise; visible when 0 ≤ x < 1 and
// 0 ≤ y < 1. The sample has no shape. The differences are taken in 64 bits, so no
// rectangle or position can overflow.
CursorSample cursor_position(const DesktopRect& display, std::int64_t cursor_x,
                             std::int64_t cursor_y);

}  // namespace pellux::host::platform
