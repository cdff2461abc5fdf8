// A still image of one display, taken for the automation channel independently of any
// stream.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "msg/records.h"
#include "platform/display_geometry.h"

namespace pellux::host::platform {

struct Screenshot {
  proto::Bytes png;           // 8-bit RGBA, fully opaque
  std::int64_t width = 0;     // image size in pixels (after any scaling)
  std::int64_t height = 0;
  proto::DisplayInfo display;  // the display it shows; its point size is the display's
  DesktopRect rect;           // that display's desktop rectangle
  bool operator==(const Screenshot&) const = default;
};

}  // namespace pellux::host::platform
