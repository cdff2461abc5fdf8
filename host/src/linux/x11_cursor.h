// The pointer of the X11 desktop for operation 12 (cursor state): its position relative to
// a display of the input geometry table and, when the shape changed since the calling
// session last saw it, the shape as a PNG with its hot spot.
//
// One XFixes GetCursorImage per poll answers everything: the pointer position, the
// server's serial of the current cursor (which plays the role of the cursor handle: the
// session's CursorSlot keeps the last serial it was given), the hot spot, the size and
// the pixels. Pixels arrive as premultiplied ARGB and leave as straight RGBA. The PNG is
// built only when the serial differs from the slot, and the slot takes the new serial
// before the image is converted, so a shape that fails to convert is not tried again.
//
// The source keeps one X connection of its own for its whole life (the session threads
// poll often, so a connection per poll would cost a connect and an XFixes handshake each
// time). The connection carries no events, so polls from several sessions share it; a
// mutex guards it all the same, for the brief round trip of each poll. When the server
// goes away every later poll answers nothing; the source does not reconnect (the desktop
// session is over).
//
// Threads: cursor_state may be called from any number of session threads at once; each
// slot belongs to the one session that passes it. Lifetime: one object for the platform's
// whole life; the input table is shared with the platform's display listing.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "linux/x11_connection.h"
#include "msg/records.h"
#include "platform/cursor_state.h"
#include "platform/display_geometry.h"

namespace pellux::host::linux_x11 {

class X11Cursor {
 public:
  // Opens the source's connection to `display_name` (default $DISPLAY). Errors: the
  // connection's own ("X display … not available (…)"), or "X display {}: no XFixes cursor
  // images" when the server lacks XFixes.
  static std::expected<X11Cursor, std::string> open(
      std::shared_ptr<const platform::InputGeometryTable> input,
      std::optional<std::string_view> display_name = std::nullopt);

  X11Cursor(X11Cursor&&) noexcept;
  X11Cursor& operator=(X11Cursor&&) noexcept;
  ~X11Cursor();

  // Nothing when `display` (only its id is used) is not in the input table or the server
  // gives no cursor image; the position alone when the serial equals the slot's or the
  // image can't be converted; else the position and the shape.
  platform::CursorResult cursor_state(const proto::DisplayInfo& display,
                                      platform::CursorSlot& slot);

 private:
  struct State;
  explicit X11Cursor(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pellux::host::linux_x11
