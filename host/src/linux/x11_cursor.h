// The pointer of the X11 desktop for operation 12 (cursor state): its position relative to
// a display of the input geometry table and, when the shape changed since the calling
// session last saw it, the shape as a PNG with its hot spot.
//
// The usual poll is one QueryPointer round trip: the pointer's position, 32 bytes. The
// shape is read (XFixes GetCursorImage: position, the server's serial of the cursor, hot
// spot, size and pixels) only when the calling session has not seen the current one. The
// serial plays the role of the cursor handle: the session's CursorSlot keeps the last
// serial it was given, and the source learns the current serial from XFixes cursor-notify
// events (DisplayCursorNotify on the root window: the displayed cursor changed, by a
// client's request or because the pointer entered a window with another cursor). The
// events that the server sent before the QueryPointer reply are in the connection's queue
// once the reply is there, so a change made before a poll is seen by that poll. Pixels
// arrive as premultiplied ARGB and leave as straight RGBA. The PNG is built only when the
// serial differs from the slot, and the slot takes the new serial before the image is
// converted, so a shape that fails to convert is not tried again.
//
// The source keeps one X connection of its own for its whole life (the session threads
// poll often, so a connection per poll would cost a connect and an XFixes handshake each
// time). Polls from several sessions share it; a mutex guards it, for the brief round
// trips of each poll and the reading of its events. When the server goes away every later
// poll answers nothing; the source does not reconnect (the desktop session is over).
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
