// The X11 rules over recorded RandR answers: no X server needed.
#include <gtest/gtest.h>

#include "i18n/tr.h"
#include "linux/x11_randr_records.h"
#include "platform/display_list.h"
#include "platform/mode_fit.h"

namespace pellux::host::linux_x11 {
namespace {

using platform::DesktopRect;
using platform::DisplayMode;

// Builds a CRTC that was read successfully. The default output 900 makes it drive a monitor;
// passing {} leaves it with a mode but no output, which the listing treats as showing nothing.
// Rotation keeps the struct's default, so a test that needs a turned CRTC sets it afterwards.
RandrCrtc crtc(XId xid, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, XId mode,
               std::vector<XId> outputs = {900}) {
  RandrCrtc c;
  c.xid = xid;
  c.readable = true;
  c.x = x;
  c.y = y;
  c.width = w;
  c.height = h;
  c.mode = mode;
  c.outputs = std::move(outputs);
  return c;
}

// Mode 0, no size and no outputs, but still marked readable: a CRTC that was read and is unused,
// as opposed to unreadable().
RandrCrtc off(XId xid) { return crtc(xid, 0, 0, 0, 0, 0, {}); }

// Leaves readable and the rest at their defaults, with the xid alone filled in. The layout still
// has to give such a CRTC a place, or the ids of those behind it would shift.
RandrCrtc unreadable(XId xid) {
  RandrCrtc c;
  c.xid = xid;
  return c;
}

TEST(X11RefreshRate, FromTheModeLine) {
  struct Case {
    const char* what;
    // The columns after the size are pixel clock, horizontal total, vertical total and RandR mode
    // flags. The rate is clock / (horizontal × vertical total): 148500000 / (2200 × 1125) = 60.
    // Flag 16 (interlace) doubles it, 74250000 / 2475000 = 30 becoming 60; flag 32 (double scan)
    // halves it, 120.11 becoming 60.05.
    RandrModeLine line;
    std::optional<double> hz;
  } cases[] = {
      {"1080p60 (CEA)", {1, 1920, 1080, 148500000, 2200, 1125, 0}, 60.0},
      {"1080p59.94", {1, 1920, 1080, 148352000, 2200, 1125, 0}, 59.94},
      {"1440p CVT reduced blanking", {1, 2560, 1440, 241500000, 2720, 1481, 0}, 59.95},
      {"1080i counts fields", {1, 1920, 1080, 74250000, 2200, 1125, 16}, 60.0},
      {"double scan halves", {1, 320, 240, 12587500, 400, 262, 32}, 60.05},
      {"Xvfb's modes carry no timing", {1, 1280, 720, 0, 0, 0, 0}, std::nullopt},
      {"no vertical total", {1, 1280, 720, 74250000, 1650, 0, 0}, std::nullopt},
  };
  // The doubles are compared exactly, so refresh_rate has to round to hundredths itself: 241500000
  // / (2720 × 1481) = 59.9505 must come back as 59.95.
  for (const Case& c : cases) EXPECT_EQ(refresh_rate(c.line), c.hz) << c.what;
}

// The id scheme and the ordinals, through the portable listing.
TEST(X11Layout, ProvidersAndCrtcsGiveIdsOrdinalsAndRectangles) {
  RandrScreen screen;
  // Mode 11 has no timing, so the two monitors that use it are expected at the fallback of 60 Hz,
  // while mode 10 gives a computed 59.95.
  screen.modes = {{10, 2560, 1440, 241500000, 2720, 1481, 0}, {11, 1920, 1080, 0, 0, 0, 0}};
  // Provider 0: an unused CRTC, then the right-hand monitor; provider 1: the one at the
  // origin, a CRTC that could not be read, and provider 0's 102 again (shown once);
  // CRTC 104 belongs to no provider.
  screen.crtcs = {off(101), crtc(102, 2560, 0, 1920, 1080, 11), crtc(103, 0, 0, 2560, 1440, 10),
                  crtc(104, -1920, 200, 1920, 1080, 11), unreadable(105)};
  screen.providers = {{101, 102}, {103, 105, 102}};

  const RandrLayout layout = layout_of(screen);
  // Each place is id, adapter, index within the adapter, xid, with id = adapter × 256 + index: 103
  // is 1 × 256 + 0 = 256. CRTC 104, which has no provider, goes to an extra adapter after the last
  // one, 2 × 256 = 512. The unused 101 and the unreadable 105 keep their indexes, so an id does
  // not move when a neighbour changes state; the second mention of 102 gets no place.
  const std::vector<CrtcPlace> places = {
      {0, 0, 0, 101}, {1, 0, 1, 102}, {256, 1, 0, 103}, {257, 1, 1, 105}, {512, 2, 0, 104}};
  EXPECT_EQ(layout.places, places);

  const auto listing = platform::build_display_listing(layout.adapters);
  // Five places but three displays: 101 is off and 105 could not be read. Stopping here on a wrong
  // count also keeps the loop below inside the list.
  ASSERT_EQ(listing.displays.size(), 3u);
  // Ordinals count the shown displays without gaps, although the ids jump from 1 to 256 to 512.
  // The main display is the one at the desktop origin, not the first listed. Right and bottom are
  // exclusive and may be 0 or less than a neighbour's left: 104 spans x from -1920 to -1920 + 1920
  // = 0.
  struct Expected {
    std::uint32_t id;
    const char* ordinal;
    DesktopRect rect;
    double refresh;
    bool main;
  } expected[] = {{1, "1", {2560, 0, 4480, 1080}, 60, false},
                  {256, "2", {0, 0, 2560, 1440}, 59.95, true},
                  {512, "3", {-1920, 200, 0, 1280}, 60, false}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& d = listing.displays[i];
    const Expected& e = expected[i];
    EXPECT_EQ(d.id, e.id);
    EXPECT_EQ(d.name, i18n::tr(msg::kDisplayName, {e.ordinal}));
    EXPECT_EQ(d.pixel_width, e.rect.right - e.rect.left);
    EXPECT_EQ(d.pixel_height, e.rect.bottom - e.rect.top);
    EXPECT_EQ(d.refresh_rate, e.refresh) << d.id;
    EXPECT_EQ(d.is_main, e.main) << d.id;
    // capture runs parallel to displays, so the same index must describe the same monitor in both.
    EXPECT_EQ(listing.capture[i].geometry.rect, e.rect);
  }
}

TEST(X11Layout, WithoutProvidersTheCrtcsAreAdapterZero) {
  RandrScreen screen;  // Xvfb: no providers, one CRTC with a timing-less mode
  screen.modes = {{58, 1280, 720, 0, 0, 0, 0}};
  // CRTC 60 has a valid mode and size but no outputs. It gets a place, id 1, and is left out of
  // the displays.
  screen.crtcs = {crtc(59, 0, 0, 1280, 720, 58), crtc(60, 0, 0, 1280, 720, 58, {})};
  const RandrLayout layout = layout_of(screen);
  const std::vector<CrtcPlace> places = {{0, 0, 0, 59}, {1, 0, 1, 60}};
  EXPECT_EQ(layout.places, places);
  const auto listing = platform::build_display_listing(layout.adapters);
  ASSERT_EQ(listing.displays.size(), 1u) << "a CRTC without outputs shows nothing";
  // The mode has no totals to divide by, so the listing falls back to the default rate.
  EXPECT_EQ(listing.displays[0].refresh_rate, platform::kDefaultRefreshRate);
  EXPECT_EQ(listing.capture[0].geometry, (platform::CaptureGeometry{{0, 0, 1280, 720}, 0, 0}));
}

// A 2560 × 1440 monitor's modes as its server lists them.
RandrScreen monitor_1440p() {
  RandrScreen screen;
  // Modes 4, 5 and 6 share one size at 50, 60 and 59.94 Hz, to test the choice by rate. Mode 12 is
  // known to the screen but missing from kMonitorModes, so it must not reach the fit list.
  screen.modes = {
      {1, 2560, 1440, 241500000, 2720, 1481, 0}, {2, 2048, 1152, 162000000, 2250, 1200, 0},
      {3, 1920, 1200, 154000000, 2080, 1235, 0}, {4, 1920, 1080, 148500000, 2640, 1125, 0},
      {5, 1920, 1080, 148500000, 2200, 1125, 0}, {6, 1920, 1080, 148352000, 2200, 1125, 0},
      {7, 1680, 1050, 119000000, 1840, 1080, 0}, {8, 1280, 1024, 108000000, 1688, 1066, 0},
      {9, 1280, 800, 83500000, 1680, 831, 0},    {10, 1024, 768, 65000000, 1344, 806, 0},
      {11, 800, 600, 40000000, 1056, 628, 0},    {12, 1440, 900, 0, 0, 0, 0}};
  screen.crtcs = {crtc(50, 0, 0, 2560, 1440, 1, {900})};
  return screen;
}

const std::vector<XId> kMonitorModes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST(X11FitModes, TheChoiceComesFromTheOutputsModes) {
  const RandrScreen screen = monitor_1440p();
  const std::vector<std::vector<XId>> outputs = {kMonitorModes};
  // The 32 is the colour depth copied into each DisplayMode. Rates become whole numbers here: the
  // current 59.95 Hz turns into 60, and mode 4 gives 148500000 / (2640 × 1125) = 50. ids and modes
  // are parallel, so modes[3] belongs to ids[3], which is mode 4.
  const auto list = fit_mode_list(screen, screen.crtcs[0], outputs, 32);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->current, (DisplayMode{2560, 1440, 32, 60}));
  ASSERT_EQ(list->ids, kMonitorModes);
  EXPECT_EQ(list->modes[3], (DisplayMode{1920, 1080, 32, 50}));

  struct Case {
    std::int64_t w, h;
    std::optional<XId> mode;
  } cases[] = {
      {1180, 820, 10},             // iPad: 1024 × 768 scores lowest
      {1536, 864, 5},              // 16:9: 1920 × 1080 at 60 Hz, the first at the current rate
      {2560, 1440, std::nullopt},  // the best is the current mode: nothing changes
      {319, 820, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto chosen = platform::choose_fit_mode(c.w, c.h, list->current, list->modes);
    // The choice is a DisplayMode and has to be mapped back to an XId. Modes 5 and 6 both read
    // 1920 × 1080 at 60 after rounding, so the lookup must settle on the first, 5.
    const std::optional<XId> id = chosen ? mode_id_for(*list, *chosen) : std::nullopt;
    EXPECT_EQ(id, c.mode) << c.w << "x" << c.h;
  }
}

TEST(X11FitModes, RotationClonesAndTransforms) {
  RandrScreen screen = monitor_1440p();
  {  // Portrait: the desktop sees every mode turned.
    // A CRTC's size is given after rotation, so 1440 × 2560 matches mode 1 only once that mode is
    // turned as well. Without the turn it would look like a scaling transform and be refused.
    RandrCrtc turned = crtc(50, 0, 0, 1440, 2560, 1);
    turned.rotation = kRotate90;
    const std::vector<std::vector<XId>> outputs = {kMonitorModes};
    const auto list = fit_mode_list(screen, turned, outputs, 32);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->current, (DisplayMode{1440, 2560, 32, 60}));
    EXPECT_EQ(list->modes[9], (DisplayMode{768, 1024, 32, 60}));
  }
  {  // Two outputs on one CRTC: only modes both support, in the first output's order.
    const RandrCrtc clone = crtc(50, 0, 0, 2560, 1440, 1, {900, 901});
    // Mode 3 is missing from the second output and 7 from the first, which leaves 1, 5 and 10. The
    // second list is in another order to show that it has no influence on the result.
    const std::vector<std::vector<XId>> outputs = {{1, 3, 5, 10}, {10, 5, 1, 7}};
    const auto list = fit_mode_list(screen, clone, outputs, 32);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->ids, (std::vector<XId>{1, 5, 10}));
  }
  const std::vector<std::vector<XId>> outputs = {kMonitorModes};
  // A scaling transform: the CRTC is larger than its mode, so a mode is not a desktop size.
  EXPECT_FALSE(fit_mode_list(screen, crtc(50, 0, 0, 3840, 2160, 1), outputs, 32));
  EXPECT_FALSE(fit_mode_list(screen, off(50), outputs, 32));
  EXPECT_FALSE(fit_mode_list(screen, crtc(50, 0, 0, 2560, 1440, 77), outputs, 32))
      << "a current mode the screen does not list";
}

TEST(X11ScreenSize, FollowsTheMonitorsAndKeepsTheDpi) {
  RandrScreen screen;
  // The screen must cover the far edges of the active CRTCs: 2560 + 1920 = 4480 wide and 1440
  // high. CRTC 3 is off and adds nothing.
  screen.crtcs = {crtc(1, 0, 0, 2560, 1440, 10), crtc(2, 2560, 0, 1920, 1080, 11), off(3)};
  screen.width = 4480;
  screen.height = 1440;
  screen.width_mm = 1185;
  screen.height_mm = 381;
  struct Case {
    const char* what;
    XId crtc;
    std::uint16_t w, h, min_w, min_h;
    ScreenSize size;
  } cases[] = {
      {"the taller monitor shrinks", 1, 1920, 1080, 320, 200, {4480, 1080, 1185, 286}},
      {"the right-hand monitor shrinks", 2, 1280, 720, 320, 200, {3840, 1440, 1016, 381}},
      {"no smaller than the server allows", 1, 1920, 1080, 320, 1200, {4480, 1200, 1185, 318}},
      {"a minimum above the screen keeps the screen",
       1,
       1920,
       1080,
       8192,
       8192,
       {4480, 1440, 1185, 381}},
  };
  // Millimetres shrink in proportion to the pixels: 1080 × 381 / 1440 = 285.75, so 286. With the
  // right-hand monitor at 1280 the width is 2560 + 1280 = 3840 and 3840 × 1185 / 4480 gives 1016,
  // while the height stays 1440 for the other monitor.
  for (const Case& c : cases) {
    EXPECT_EQ(screen_size_after(screen, c.crtc, c.w, c.h, c.min_w, c.min_h), c.size) << c.what;
  }
}

// The X server refuses a CRTC that reaches outside the screen, so the screen has to be large
// enough before the old mode returns. No value means it already covers the previous size on both
// axes; a larger screen is not shrunk.
TEST(X11ScreenSize, GrowsBackBeforeARestore) {
  const ScreenSize previous{1280, 720, 339, 191};
  struct Case {
    ScreenSize current;
    std::optional<ScreenSize> grow;
  } cases[] = {
      {{1280, 720, 339, 191}, std::nullopt},
      {{1600, 900, 423, 238}, std::nullopt},
      {{1152, 720, 305, 191}, ScreenSize{1280, 720, 339, 191}},
      {{1600, 640, 423, 169}, ScreenSize{1600, 720, 423, 191}},
  };
  // Each axis is decided on its own. In the last case the width stays 1600 and the height grows to
  // 720, taking the previous 191 mm with it; scaling the current 169 mm would give 190.
  for (const Case& c : cases) {
    EXPECT_EQ(screen_size_for_restore(c.current, previous), c.grow) << c.current.width;
  }
}

}  // namespace
}  // namespace pellux::host::linux_x11
