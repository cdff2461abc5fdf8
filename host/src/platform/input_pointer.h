// The pointer rules of the input injector: where a "move to" lands, the relative motion of
// a "move by", the button numbers, and the scroll accumulators that turn the client's scroll
// distance into wheel units and (for X11) wheel-button clicks.
//
// Coordinates: the client sends fractions of the target display. Both desktops map them to
// a pixel of the target rectangle; Windows then scales that pixel to its 0..65535 absolute
// range over the virtual screen, X11 sends the root-window pixel itself. A coordinate that
// is not a number ends as 0 on both (the virtual desktop's origin), an infinite one at the
// nearer edge; nothing here can overflow or trap.
//
// Threads: free functions and small value types owned by one injector (one session thread
// at a time). Lifetime: the accumulators live as long as their injector.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/display_geometry.h"
#include "platform/input_records.h"

namespace pellux::host::platform {

// The largest fraction a "move to" reaches: 1 would be the first pixel past the display.
inline constexpr double kMaxFraction = 0.9999;

// x clamped to 0..kMaxFraction. Not-a-number stays not-a-number, so that it becomes 0 where
// it turns into an integer.
double clamp_fraction(double x);

// round(v) (half away from zero) clamped to the signed 32-bit range; not-a-number gives 0.
std::int32_t round_to_i32(double v);

// The point of the target rectangle at the fractions (x, y), in desktop pixels (floats).
struct PixelPoint {
  double x = 0;
  double y = 0;
};
PixelPoint target_point(const DesktopRect& target, double x, double y);

// The virtual screen (SM_XVIRTUALSCREEN, SM_YVIRTUALSCREEN, SM_CXVIRTUALSCREEN,
// SM_CYVIRTUALSCREEN), read by the Windows backend for every move to.
struct VirtualScreen {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// round((p - origin) * 65535 / divisor), divisor size - 1 or 1 for a size below 3.
std::int32_t absolute_coordinate(double p, std::int32_t origin, std::int32_t size);

// Windows: the one record of a move to.
MouseRecord move_to_record(const DesktopRect& target, const VirtualScreen& screen, double x,
                           double y);
// Windows: the one record of a move by (relative motion).
MouseRecord move_by_record(double dx, double dy);

// X11: the root-window pixel of a move to, the pixel that contains target_point.
struct RootPixel {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const RootPixel&) const = default;
};
RootPixel root_pixel(const DesktopRect& target, double x, double y);

// Buttons: 0 left, 1 right, anything else middle. The injector keeps the normalised number
// in its pressed set, so that a release always lets go of the button that was pressed.
enum class MouseButton : std::uint8_t { left = 0, right = 1, middle = 2 };
MouseButton mouse_button(std::int64_t wire_button);
std::uint32_t button_flags(MouseButton button, bool down);
// X11 core button numbers: 1 left, 2 middle, 3 right.
std::uint8_t x_button(MouseButton button);

// Wheel units (120 per notch) of one scroll event; positive vertical scrolls up (away from
// the user), positive horizontal scrolls right.
struct WheelDelta {
  std::int32_t vertical = 0;
  std::int32_t horizontal = 0;
  bool operator==(const WheelDelta&) const = default;
};

// vertical += y × 2.4 and horizontal −= x × 2.4; each event takes the whole wheel units
// (truncated toward zero) and leaves the fraction for the next. A non-finite distance is
// ignored, and a delta beyond the 32-bit range is cut to it, the excess dropped: neither
// can poison the rest that later events carry.
class ScrollAccumulator {
 public:
  WheelDelta add(double x, double y);

 private:
  double vertical_ = 0;
  double horizontal_ = 0;
};

// Windows: the wheel record when the vertical delta is not 0, then the horizontal one.
std::vector<MouseRecord> wheel_records(const WheelDelta& delta);

// X11 wheel buttons: 4 up, 5 down, 6 left, 7 right.
inline constexpr std::uint8_t kWheelUp = 4;
inline constexpr std::uint8_t kWheelDown = 5;
inline constexpr std::uint8_t kWheelLeft = 6;
inline constexpr std::uint8_t kWheelRight = 7;
// A flung scroll gives a handful of notches per event; more than this in one event is a
// runaway value (1e300 would otherwise mean 1e298 clicks), so the excess is dropped.
inline constexpr std::uint32_t kMaxWheelClicksPerEvent = 100;
inline constexpr std::int32_t kWheelUnitsPerNotch = 120;

struct WheelClicks {
  std::uint8_t button = 0;
  std::uint32_t count = 0;
  bool operator==(const WheelClicks&) const = default;
};

// X11: wheel units into button clicks, one per 120 units; the rest below a notch carries
// over to the next event, in each direction on its own.
class WheelNotches {
 public:
  // Vertical clicks first, then horizontal; an axis without a whole notch gives nothing.
  std::vector<WheelClicks> add(const WheelDelta& delta);

 private:
  std::int64_t vertical_ = 0;
  std::int64_t horizontal_ = 0;
};

}  // namespace pellux::host::platform
