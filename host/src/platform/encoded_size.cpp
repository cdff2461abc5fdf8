#include "platform/encoded_size.h"

#include <cmath>

namespace pellux::host::platform {
namespace {

// w × s as the pipeline's integer side: NaN (0 × ∞) and negatives are 0, and the result is
// saturated at the 32-bit maximum before it is truncated, so the conversion is always
// defined.
std::uint32_t scaled_side(std::uint32_t side, double s) {
  const double x = static_cast<double>(side) * s;
  std::uint32_t v = 0;
  if (x >= 4294967295.0) {
    v = 4294967295u;
  } else if (x > 0) {
    v = static_cast<std::uint32_t>(x);
  }
  v &= ~std::uint32_t{1};
  return v < 3 ? 2 : v;
}

}  // namespace

PixelSize compute_encoded_size(PixelSize desktop, std::int64_t max_width, std::int64_t max_height) {
  const double width_ratio = static_cast<double>(max_width) / static_cast<double>(desktop.width);
  const double height_ratio = static_cast<double>(max_height) / static_cast<double>(desktop.height);
  // fmin returns the other argument when one is NaN, which is the rule for 0 / 0.
  const double s = std::fmin(std::fmin(width_ratio, height_ratio), 1.0);
  return {scaled_side(desktop.width, s), scaled_side(desktop.height, s)};
}

}  // namespace pellux::host::platform
