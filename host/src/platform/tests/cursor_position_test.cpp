#include "platform/cursor_position.h"

#include <gtest/gtest.h>

namespace pellux::host::platform {
namespace {

TEST(CursorPosition, FractionsOfTheDisplayAndVisibility) {
  // A 1920 × 1080 display right of a primary one, and a degenerate rectangle.
  const DesktopRect second{1920, 0, 3840, 1080};
  const DesktopRect empty{100, 100, 100, 100};
  struct Case {
    DesktopRect rect;
    std::int64_t cx, cy;
    double x, y;
    bool visible;
  };
  const Case cases[] = {
      {second, 1920, 0, 0, 0, true},  // the top-left pixel
      {second, 2880, 540, 0.5, 0.5, true},
      {second, 3839, 1079, 1919.0 / 1920, 1079.0 / 1080, true},
      {second, 3840, 540, 1, 0.5, false},    // on the right edge: already off
      {second, 2880, 1080, 0.5, 1, false},   // on the bottom edge
      {second, 960, 540, -0.5, 0.5, false},  // on the primary display
      {second, 2880, -1, 0.5, -1.0 / 1080, false},
      {empty, 100, 100, 0, 0, true},  // width and height count as 1
      {empty, 101, 100, 1, 0, false},
  };
  for (const Case& c : cases) {
    const CursorSample s = cursor_position(c.rect, c.cx, c.cy);
    EXPECT_DOUBLE_EQ(s.x, c.x) << c.cx << "," << c.cy;
    EXPECT_DOUBLE_EQ(s.y, c.y) << c.cx << "," << c.cy;
    EXPECT_EQ(s.visible, c.visible) << c.cx << "," << c.cy;
    EXPECT_FALSE(s.shape);
  }
}

TEST(CursorPosition, ExtremeRectanglesDoNotOverflow) {
  const DesktopRect wide{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  const CursorSample s = cursor_position(wide, 0, 0);
  EXPECT_NEAR(s.x, 0.5, 1e-9);
  EXPECT_NEAR(s.y, 0.5, 1e-9);
  EXPECT_TRUE(s.visible);
}

}  // namespace
}  // namespace pellux::host::platform
