/*
 * Runs compute_encoded_size through a table of desktop sizes and maximum sizes. The smaller of the
 * width and height ratios scales both sides, and it is capped at 1 so the picture never grows.
 * Each side is then truncated, rounded down to an even number and kept at 2 or more.
 */
#include "platform/encoded_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace pellux::host::platform {
namespace {

TEST(ComputeEncodedSize, FitsTheMaximumKeepsTheAspectAndEvenSides) {
  struct Case {
    PixelSize desktop;
    std::int64_t max_width;
    std::int64_t max_height;
    PixelSize expected;
    const char* why;
  };
  constexpr std::int64_t kBig = std::numeric_limits<std::int64_t>::max();
  // For the portrait row the ratios are 1920 / 1080 = 1.78 and 1200 / 1920 = 0.625. The smaller
  // one gives 1080 × 0.625 = 675, made even as 674, and 1920 × 0.625 = 1200.
  const Case cases[] = {
      {{2560, 1440}, 1920, 1200, {1920, 1080}, "the width ratio 0.75 binds"},
      {{2560, 1440}, 1920, 1080, {1920, 1080}, "both ratios 0.75"},
      {{3840, 2160}, 1920, 1200, {1920, 1080}, "halved"},
      {{1080, 1920}, 1920, 1200, {674, 1200}, "portrait: the height binds, 675 made even"},
      {{1366, 768}, 1920, 1200, {1366, 768}, "smaller than the maximum stays"},
      {{1280, 720}, 3840, 2160, {1280, 720}, "never enlarged"},
      {{1365, 767}, 4096, 4096, {1364, 766}, "odd sides are rounded down to even"},
      {{2736, 1824}, 1920, 1080, {1618, 1080},
       "2736 × (1080 / 1824) is 1619.999… in double precision, truncated to 1619, made even"},
      {{4, 4}, 1, 1, {2, 2}, "below 3 becomes 2"},
      {{1920, 1080}, 0, 0, {2, 2}, "a zero maximum"},
      {{1920, 1080}, -5, 1080, {2, 2}, "a negative maximum"},
      {{1920, 0}, 960, 0, {960, 2}, "0 / 0 as the height ratio gives way to the width ratio"},
      {{0, 0}, 1920, 1080, {2, 2}, "an empty desktop"},
      {{4294967295u, 1}, kBig, kBig, {4294967294u, 2}, "the 32-bit limit, made even"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compute_encoded_size(c.desktop, c.max_width, c.max_height), c.expected) << c.why;
  }
}

}  // namespace
}  // namespace pellux::host::platform
