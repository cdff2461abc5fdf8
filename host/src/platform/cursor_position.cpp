/*
 * Turns a desktop position into fractions of one display, and derives visibility from those same
 * fractions.
 */
#include "platform/cursor_position.h"

#include <algorithm>

namespace pellux::host::platform {

CursorSample cursor_position(const DesktopRect& display, std::int64_t cursor_x,
                             std::int64_t cursor_y) {
  const std::int64_t width = std::max<std::int64_t>(1, std::int64_t{display.right} - display.left);
  const std::int64_t height = std::max<std::int64_t>(1, std::int64_t{display.bottom} - display.top);
  CursorSample sample;
  sample.x = static_cast<double>(cursor_x - display.left) / static_cast<double>(width);
  sample.y = static_cast<double>(cursor_y - display.top) / static_cast<double>(height);
  // For a display from 1920 to 3840, cursor x 2880 gives 0.5; 3840 gives 1.0, which is already off
  // it.
  sample.visible = sample.x >= 0 && sample.x < 1 && sample.y >= 0 && sample.y < 1;
  return sample;
}

}  // namespace pellux::host::platform
