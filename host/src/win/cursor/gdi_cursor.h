// The pointer for the streamed display: GetCursorInfo for its handle and position, and, when
// the handle differs from the session's last one, its image through GetIconInfo and
// GetDIBits (32-bit, top-down), turned into RGBA by imageconv/cursor_pixels.h and encoded
// as PNG. The handle is stored in the slot before the image is read, so a shape that can't
// be read is not tried again; every failure gives the weaker result (position only, or
// nothing when the display or the pointer is unknown).
//
// Threads: the polling session thread; the slot is that session's.
#pragma once

#include <windows.h>

#include <optional>

#include "msg/records.h"
#include "platform/cursor_state.h"
#include "platform/display_geometry.h"

namespace pellux::host::win {

// The shape of one cursor handle as PNG with its size and hot spot; nothing when it can't be
// read.
std::optional<platform::CursorShape> cursor_shape(HCURSOR cursor);

platform::CursorResult gdi_cursor_state(const platform::InputGeometryTable& input,
                                        const proto::DisplayInfo& display,
                                        platform::CursorSlot& slot);

}  // namespace pellux::host::win
