/*
 * Sums wheel steps into two distances until take() empties them.
 */
#include "scroll.h"

namespace pellux::viewer {

void ScrollAccumulator::add(double notches_x, double notches_y, bool flipped) {
  // One notch right gives dx -50, or +50 when flipped.
  const double sign = flipped ? -1.0 : 1.0;
  dx_ += -notches_x * sign * kUnitsPerNotch;
  dy_ += notches_y * sign * kUnitsPerNotch;
}

std::optional<proto::input::Scroll> ScrollAccumulator::take() {
  // Opposite steps can cancel out.
  if (dx_ == 0 && dy_ == 0) return std::nullopt;
  proto::input::Scroll s{.dx = dx_, .dy = dy_, .phase = 0};
  dx_ = dy_ = 0;
  return s;
}

}  // namespace pellux::viewer
