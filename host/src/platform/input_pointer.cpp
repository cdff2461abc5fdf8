/*
 * Turns client pointer and scroll values into the integers that the Windows and X11 backends send.
 * Both kinds of move-to start at target_point; the Windows path then scales the point with
 * absolute_coordinate, the X11 path floors it. Scrolling passes through ScrollAccumulator first,
 * and its whole units become wheel records directly or go on through WheelNotches to become
 * clicks. Both stages carry a remainder, so their results depend on earlier events.
 */
#include "platform/input_pointer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellux::host::platform {
namespace {

// 50 points of scrolling make 120 units, one notch.
constexpr double kWheelUnitsPerPoint = 2.4;

// The whole wheel units of `accumulator` after adding `step`; the accumulator keeps the
// fraction only, so a huge step leaves no rest that would repeat on later events.
std::int32_t take_whole_units(double& accumulator, double step) {
  // Refused before the sum, because an infinity or not-a-number would stay in the accumulator for
  // good.
  if (!std::isfinite(step)) return 0;
  accumulator += step;
  // Three steps of 2.4 give 2, 2 and 3 units, with about 0.2 left over.
  const double whole = std::trunc(accumulator);
  accumulator -= whole;
  return round_to_i32(whole);
}

std::int32_t take_notches(std::int64_t& units, std::int32_t delta) {
  units += delta;
  std::int64_t notches = units / kWheelUnitsPerNotch;  // truncates toward zero
  // Takes off the full count before the cap applies, so clicks that were cut are not paid out
  // later: 24000 units return 100 notches and leave 0.
  units -= notches * kWheelUnitsPerNotch;
  constexpr auto cap = static_cast<std::int64_t>(kMaxWheelClicksPerEvent);
  return static_cast<std::int32_t>(std::clamp(notches, -cap, cap));
}

}  // namespace

double clamp_fraction(double x) {
  if (std::isnan(x)) return x;
  return std::clamp(x, 0.0, kMaxFraction);
}

std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  // The limits are tested before the cast, since converting a double outside the integer's range
  // is undefined behaviour.
  if (v >= kMax) return std::numeric_limits<std::int32_t>::max();
  if (v <= kMin) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::round(v));
}

PixelPoint target_point(const DesktopRect& target, double x, double y) {
  // In doubles: the width of a rectangle near the i32 limits does not fit an i32.
  const double width = static_cast<double>(target.right) - target.left;
  const double height = static_cast<double>(target.bottom) - target.top;
  // For a target from 1920 to 3840, x = 0.5 gives 2880 and x = 1 gives 3839.808, still inside the
  // last pixel.
  return {target.left + width * clamp_fraction(x), target.top + height * clamp_fraction(y)};
}

std::int32_t absolute_coordinate(double p, std::int32_t origin, std::int32_t size) {
  // Windows maps 0..65535 onto the first..last pixel of the virtual screen, hence size - 1.
  const double divisor = size < 3 ? 1.0 : static_cast<double>(size) - 1.0;
  // Pixel 2880 on a 3840 wide screen with origin 0 becomes 2880 * 65535 / 3839, rounded to 49164.
  return round_to_i32((p - origin) * 65535.0 / divisor);
}

MouseRecord move_to_record(const DesktopRect& target, const VirtualScreen& screen, double x,
                           double y) {
  const PixelPoint p = target_point(target, x, y);
  return {absolute_coordinate(p.x, screen.left, screen.width),
          absolute_coordinate(p.y, screen.top, screen.height), 0, kMoveToFlags};
}

MouseRecord move_by_record(double dx, double dy) {
  // Each event is rounded on its own with no remainder kept, so a move of 0.4 gives 0.
  return {round_to_i32(dx), round_to_i32(dy), 0, kMouseMove};
}

RootPixel root_pixel(const DesktopRect& target, double x, double y) {
  const PixelPoint p = target_point(target, x, y);
  // Floored first, because rounding 3839.808 would give 3840, one pixel past the target.
  return {round_to_i32(std::floor(p.x)), round_to_i32(std::floor(p.y))};
}

MouseButton mouse_button(std::int64_t wire_button) {
  if (wire_button == 0) return MouseButton::left;
  if (wire_button == 1) return MouseButton::right;
  return MouseButton::middle;
}

std::uint32_t button_flags(MouseButton button, bool down) {
  switch (button) {
    case MouseButton::left:
      return down ? kMouseLeftDown : kMouseLeftUp;
    case MouseButton::right:
      return down ? kMouseRightDown : kMouseRightUp;
    case MouseButton::middle:
      break;
  }
  return down ? kMouseMiddleDown : kMouseMiddleUp;
}

std::uint8_t x_button(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return 1;
    case MouseButton::right:
      return 3;
    case MouseButton::middle:
      break;
  }
  return 2;
}

WheelDelta ScrollAccumulator::add(double x, double y) {
  WheelDelta delta;
  delta.vertical = take_whole_units(vertical_, y * kWheelUnitsPerPoint);
  delta.horizontal = take_whole_units(horizontal_, -x * kWheelUnitsPerPoint);
  return delta;
}

std::vector<MouseRecord> wheel_records(const WheelDelta& delta) {
  std::vector<MouseRecord> records;
  if (delta.vertical != 0) records.push_back({0, 0, delta.vertical, kMouseWheel});
  if (delta.horizontal != 0) records.push_back({0, 0, delta.horizontal, kMouseHWheel});
  return records;
}

std::vector<WheelClicks> WheelNotches::add(const WheelDelta& delta) {
  std::vector<WheelClicks> clicks;
  const std::int32_t v = take_notches(vertical_, delta.vertical);
  // The cap in take_notches keeps v within -100..100, so abs cannot overflow.
  if (v != 0) clicks.push_back({v > 0 ? kWheelUp : kWheelDown, static_cast<std::uint32_t>(std::abs(v))});
  const std::int32_t h = take_notches(horizontal_, delta.horizontal);
  if (h != 0) {
    clicks.push_back({h > 0 ? kWheelRight : kWheelLeft, static_cast<std::uint32_t>(std::abs(h))});
  }
  return clicks;
}

}  // namespace pellux::host::platform
