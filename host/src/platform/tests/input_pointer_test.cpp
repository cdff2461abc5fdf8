#include "platform/input_pointer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pellux::host::platform {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();

const DesktopRect kSingle{0, 0, 1920, 1080};
const VirtualScreen kSingleScreen{0, 0, 1920, 1080};

TEST(InputPointer, MoveToOnWindowsAbsoluteRange) {
  struct Case {
    DesktopRect target;
    VirtualScreen screen;
    double x, y;
    std::int32_t dx, dy;
  };
  const DesktopRect right_of_two{1920, 0, 3840, 1080};
  const VirtualScreen two_wide{0, 0, 3840, 1080};
  const Case cases[] = {
      {kSingle, kSingleScreen, 0, 0, 0, 0},
      {kSingle, kSingleScreen, 0.5, 0.5, 32785, 32798},
      // 1 is the first pixel past the display: treated as 0.9999. Scaled by 65535 over
      // size - 1 pixels that lies a little past 65535, which Windows puts on the last pixel.
      {kSingle, kSingleScreen, 1, 1, 65563, 65589},
      {kSingle, kSingleScreen, 0.9999, 0.9999, 65563, 65589},
      {kSingle, kSingleScreen, -3, 7, 0, 65589},
      {right_of_two, two_wide, 0, 0, 32776, 0},
      // A display left of the primary one: the virtual screen starts at a negative x.
      {DesktopRect{-1280, 0, 0, 1024}, VirtualScreen{-1280, 0, 3200, 1080}, 0, 0, 0, 0},
      // A virtual screen narrower than 3 pixels divides by 1.
      {DesktopRect{0, 0, 2, 2}, VirtualScreen{0, 0, 2, 2}, 0.5, 0.5, 65535, 65535},
      // Infinity is the nearer edge; not-a-number ends as 0.
      {kSingle, kSingleScreen, kInf, -kInf, 65563, 0},
      {kSingle, kSingleScreen, kNaN, 0.5, 0, 32798},
      {right_of_two, two_wide, kNaN, kNaN, 0, 0},
  };
  for (const Case& c : cases) {
    const MouseRecord r = move_to_record(c.target, c.screen, c.x, c.y);
    EXPECT_EQ(r, (MouseRecord{c.dx, c.dy, 0, 0xC001})) << c.x << "," << c.y;
  }
}

TEST(InputPointer, AbsoluteCoordinateRoundsHalfAwayFromZeroAndClamps) {
  // 65535 / 65535 per pixel on a 65536-wide screen: 0.5 pixel → 0.5 → 1, -0.5 → -1.
  EXPECT_EQ(absolute_coordinate(0.5, 0, 65536), 1);
  EXPECT_EQ(absolute_coordinate(-0.5, 0, 65536), -1);
  EXPECT_EQ(absolute_coordinate(1e12, 0, 1920), kI32Max);
  EXPECT_EQ(absolute_coordinate(-1e12, 0, 1920), kI32Min);
  EXPECT_EQ(absolute_coordinate(kNaN, 0, 1920), 0);
}

TEST(InputPointer, MoveByRoundsAndClamps) {
  struct Case {
    double dx, dy;
    std::int32_t x, y;
  };
  const Case cases[] = {
      {0.4, -0.4, 0, 0},    {0.5, -0.5, 1, -1},     {2.5, -2.5, 3, -3},
      {1e300, -1e300, kI32Max, kI32Min}, {kInf, -kInf, kI32Max, kI32Min},
      {kNaN, 3, 0, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(move_by_record(c.dx, c.dy), (MouseRecord{c.x, c.y, 0, 0x0001})) << c.dx;
  }
}

TEST(InputPointer, RootPixelIsThePixelHoldingThePoint) {
  struct Case {
    DesktopRect target;
    double x, y;
    RootPixel pixel;
  };
  const DesktopRect right{1920, 0, 3840, 1080};
  const Case cases[] = {
      {kSingle, 0, 0, {0, 0}},           {kSingle, 0.5, 0.5, {960, 540}},
      {kSingle, 1, 1, {1919, 1079}},     {right, 0, 0, {1920, 0}},
      {right, 1, 0.25, {3839, 270}},     {right, kNaN, kNaN, {0, 0}},
      {right, -kInf, kInf, {1920, 1079}},
      {DesktopRect{-1280, -200, 0, 824}, 0.5, 0, {-640, -200}},
  };
  for (const Case& c : cases) EXPECT_EQ(root_pixel(c.target, c.x, c.y), c.pixel) << c.x;
}

TEST(InputPointer, Buttons) {
  struct Case {
    std::int64_t wire;
    MouseButton button;
    std::uint32_t down, up;
    std::uint8_t x;
  };
  const Case cases[] = {
      {0, MouseButton::left, 0x0002, 0x0004, 1},
      {1, MouseButton::right, 0x0008, 0x0010, 3},
      {2, MouseButton::middle, 0x0020, 0x0040, 2},
      {-1, MouseButton::middle, 0x0020, 0x0040, 2},
      {256, MouseButton::middle, 0x0020, 0x0040, 2},  // not left, though its low byte is 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mouse_button(c.wire), c.button) << c.wire;
    EXPECT_EQ(button_flags(c.button, true), c.down) << c.wire;
    EXPECT_EQ(button_flags(c.button, false), c.up) << c.wire;
    EXPECT_EQ(x_button(c.button), c.x) << c.wire;
  }
}

TEST(InputPointer, ScrollCarriesTheFractionBetweenEvents) {
  ScrollAccumulator one;
  EXPECT_EQ(one.add(0, 10), (WheelDelta{24, 0}));

  ScrollAccumulator six;
  std::vector<std::int32_t> deltas;
  for (int i = 0; i < 6; ++i) deltas.push_back(six.add(0, 0.3).vertical);
  EXPECT_EQ(deltas, (std::vector<std::int32_t>{0, 1, 1, 0, 1, 1}));

  // Horizontal runs the other way, and each direction truncates toward zero.
  ScrollAccumulator h;
  EXPECT_EQ(h.add(10, -10), (WheelDelta{-24, -24}));
  EXPECT_EQ(h.add(-0.3, 0.3), (WheelDelta{0, 0}));
  EXPECT_EQ(h.add(-0.3, 0.3), (WheelDelta{1, 1}));
}

TEST(InputPointer, ScrollRecordsForWindows) {
  EXPECT_TRUE(wheel_records({0, 0}).empty());
  EXPECT_EQ(wheel_records({24, 0}), (std::vector<MouseRecord>{{0, 0, 24, 0x0800}}));
  EXPECT_EQ(wheel_records({0, -5}), (std::vector<MouseRecord>{{0, 0, -5, 0x1000}}));
  EXPECT_EQ(wheel_records({-24, 7}),
            (std::vector<MouseRecord>{{0, 0, -24, 0x0800}, {0, 0, 7, 0x1000}}));
}

// Values no gesture makes: they give the largest delta once, and leave no rest behind that
// would keep scrolling on the events after them.
TEST(InputPointer, ScrollSurvivesRunawayValues) {
  ScrollAccumulator a;
  EXPECT_EQ(a.add(-1e300, 1e300), (WheelDelta{kI32Max, kI32Max}));
  EXPECT_EQ(a.add(0, 0), (WheelDelta{0, 0}));
  EXPECT_EQ(a.add(0, kNaN), (WheelDelta{0, 0}));
  EXPECT_EQ(a.add(kInf, -kInf), (WheelDelta{0, 0}));
  EXPECT_EQ(a.add(std::numeric_limits<double>::max(), 0), (WheelDelta{0, 0}));  // × 2.4 = inf
  // A non-finite axis does not spoil the other axis or later events.
  EXPECT_EQ(a.add(kNaN, 10), (WheelDelta{24, 0}));
  EXPECT_EQ(a.add(0, 0.3), (WheelDelta{0, 0}));
  EXPECT_EQ(a.add(0, 0.3), (WheelDelta{1, 0}));
}

TEST(InputPointer, WheelNotchesForX11) {
  struct Step {
    WheelDelta delta;
    std::vector<WheelClicks> clicks;
  };
  const Step steps[] = {
      {{119, 0}, {}},
      {{1, 0}, {{kWheelUp, 1}}},
      {{-360, 0}, {{kWheelDown, 3}}},
      {{-60, 0}, {}},
      {{-60, 0}, {{kWheelDown, 1}}},
      {{0, 240}, {{kWheelRight, 2}}},
      {{0, -100}, {}},
      {{0, -20}, {{kWheelLeft, 1}}},
      {{130, -130}, {{kWheelUp, 1}, {kWheelLeft, 1}}},
      // The rests (10 and -10) cancel with opposite deltas below a notch.
      {{-10, 10}, {}},
      {{-120, 0}, {{kWheelDown, 1}}},
  };
  WheelNotches notches;
  int i = 0;
  for (const Step& s : steps) EXPECT_EQ(notches.add(s.delta), s.clicks) << "step " << i++;
}

TEST(InputPointer, WheelNotchesAreCappedPerEvent) {
  WheelNotches notches;
  EXPECT_EQ(notches.add({kI32Max, kI32Min}),
            (std::vector<WheelClicks>{{kWheelUp, kMaxWheelClicksPerEvent},
                                      {kWheelLeft, kMaxWheelClicksPerEvent}}));
  // The excess is dropped, not carried: the next event scrolls only its own distance.
  EXPECT_EQ(notches.add({120, 0}), (std::vector<WheelClicks>{{kWheelUp, 1}}));
  // The rest below a notch of the capped event (2147483647 mod 120 = 7) still counts.
  EXPECT_EQ(notches.add({113, 0}), (std::vector<WheelClicks>{{kWheelUp, 1}}));
}

}  // namespace
}  // namespace pellux::host::platform
