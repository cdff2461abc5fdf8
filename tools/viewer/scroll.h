// Mouse-wheel and touchpad scrolling as the host's scroll events.
//
// The host turns 50 units of scroll distance into one wheel notch and keeps the fractions
// between events, so a notched wheel sends exactly 50 units per notch and a touchpad's
// smooth steps go out as the fractions SDL reports. Signs: y positive scrolls up (away from
// the user, as SDL's wheel), x positive scrolls left on the host, so SDL's rightward x is
// negated. Wheel events that arrive within one frame are summed into one scroll event, so a
// fast touchpad does not flood the connection.
//
// Pure; one thread (the window's).
#pragma once

#include <optional>

#include "msg/records.h"

namespace pellux::viewer {

inline constexpr double kUnitsPerNotch = 50.0;

class ScrollAccumulator {
 public:
  // One SDL wheel event: its precise x and y in notches (whole numbers for a notched wheel),
  // and whether the system reports them flipped (SDL_MOUSEWHEEL_FLIPPED, "natural" scrolling).
  void add(double notches_x, double notches_y, bool flipped);

  // The scroll event of everything added since the last take, or nothing when it sums to 0.
  std::optional<proto::input::Scroll> take();

 private:
  double dx_ = 0;
  double dy_ = 0;
};

}  // namespace pellux::viewer
