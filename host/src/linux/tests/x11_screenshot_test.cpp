// Screenshots against a private Xvfb with a drawn test pattern: the pixels, the scaling,
// a screen larger than one GetImage strip, the choice of the display and the errors.
#include "linux/x11_screenshot.h"

#include <gtest/gtest.h>

#include <vector>

#include "i18n/tr.h"
#include "imageconv/png.h"
#include "linux/tests/x11_xvfb_fixture.h"

namespace pellux::host::linux_x11 {
namespace {

using testing::FilledRect;
using testing::ScreenModel;

// Draws the test pattern and then the extra rectangles on the root window, and builds the same
// picture in memory as the expected result. area says where the pattern goes, as x, y, width and
// height.
ScreenModel draw(const X11Connection& x, std::uint16_t screen_w, std::uint16_t screen_h,
                 const FilledRect& area, std::vector<FilledRect> extra = {}) {
  ScreenModel model(screen_w, screen_h);
  std::vector<FilledRect> rects = testing::test_pattern(screen_w, screen_h, area);
  rects.insert(rects.end(), extra.begin(), extra.end());
  testing::fill_root(x, rects);
  // The model gets the rectangles in the order the server did, so where they overlap the later one
  // wins in both. A different order would show up as wrong pixels.
  for (const FilledRect& r : rects) model.fill(r);
  return model;
}

// Decodes the PNG and checks that its own header agrees with the size the screenshot reports. A
// failed decode is recorded as a test failure and returns an empty image, so callers can go on
// without a check of their own.
imageconv::DecodedPng decode(const platform::Screenshot& shot) {
  auto decoded = imageconv::decode_png(shot.png, std::uint64_t{1} << 26);
  EXPECT_TRUE(decoded);
  if (!decoded) return {};
  EXPECT_EQ(decoded->layout, imageconv::PngLayout::kRgba);
  EXPECT_EQ(decoded->width, static_cast<std::uint32_t>(shot.width));
  EXPECT_EQ(decoded->height, static_cast<std::uint32_t>(shot.height));
  return std::move(*decoded);
}

// Every pixel of an unscaled picture against the model at the rectangle's place.
void expect_pixels(const imageconv::DecodedPng& image, const ScreenModel& model,
                   const platform::DesktopRect& rect) {
  // Counts all wrong pixels but describes the first five, since a shifted picture would otherwise
  // print hundreds of thousands of messages. The count is checked after the loops.
  int wrong = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Four bytes per pixel, in rows without padding. The offset is computed in size_t so that
      // large pictures do not depend on 32-bit arithmetic.
      const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
      // Packs red, green and blue as 0xRRGGBB, the form the model uses. Alpha is left out here and
      // compared separately, as it must be 255 throughout.
      const testing::Pixel got = p[0] << 16 | p[1] << 8 | p[2];
      // The picture starts at 0,0 but the model covers the whole screen, so the rectangle's corner
      // is added: with a rectangle at 100,50, picture pixel 0,0 is model pixel 100,50.
      const testing::Pixel want = model.at(rect.left + static_cast<std::int32_t>(x),
                                           rect.top + static_cast<std::int32_t>(y));
      if ((got != want || p[3] != 255) && ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": got " << std::hex << got << "/"
                      << int{p[3]} << ", want " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The name follows from the id, so a test can call info() again with the same arguments and
// compare the result with what the screenshot returned.
proto::DisplayInfo info(platform::DisplayId id, bool is_main = false) {
  proto::DisplayInfo d;
  d.id = id;
  d.name = "Display " + std::to_string(id);
  d.is_main = is_main;
  return d;
}

TEST(X11Screenshot, FullSizePixelsOfTheDisplaysRectangle) {
  PELLUX_START_XVFB(server);
  const X11Connection x = server->connect();
  // Left, top, right, bottom, with the last two exclusive: 740 - 100 = 640 and 410 - 50 = 360. It
  // lies away from the origin so that a capture ignoring the offset gives wrong pixels.
  const platform::DesktopRect rect{100, 50, 740, 410};
  const ScreenModel model = draw(x, 1280, 720, {100, 50, 640, 360});
  auto shot = take_screenshot(x, info(5), rect, std::nullopt);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, 640);
  EXPECT_EQ(shot->height, 360);
  // The rectangle alone decides what is captured; the display description is handed back as it was
  // given.
  EXPECT_EQ(shot->display, info(5));
  EXPECT_EQ(shot->rect, rect);
  expect_pixels(decode(*shot), model, rect);
}

TEST(X11Screenshot, ScaledPixelsAreTheMeansOfTheirBoxes) {
  PELLUX_START_XVFB(server);
  const X11Connection x = server->connect();
  const platform::DesktopRect rect{0, 0, 1280, 720};
  const ScreenModel model = draw(x, 1280, 720, {0, 0, 1280, 720});
  // 640 limits the longest side. It halves 1280 × 720 exactly, so each output pixel covers a whole
  // 2 × 2 box and the expected mean needs no weights.
  auto shot = take_screenshot(x, info(0, true), rect, 640);
  ASSERT_TRUE(shot) << shot.error();
  ASSERT_EQ(shot->width, 640);
  ASSERT_EQ(shot->height, 360);
  const imageconv::DecodedPng image = decode(*shot);
  int wrong = 0;
  for (std::uint32_t y = 0; y < 360; ++y) {
    for (std::uint32_t px = 0; px < 640; ++px) {
      // Sums the four source pixels per channel. Adding the packed values instead would carry from
      // one colour into the next.
      std::uint32_t sum[3] = {};
      for (std::uint32_t dy = 0; dy < 2; ++dy) {
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          const testing::Pixel p = model.at(static_cast<std::int32_t>(2 * px + dx),
                                            static_cast<std::int32_t>(2 * y + dy));
          sum[0] += p >> 16 & 0xff;
          sum[1] += p >> 8 & 0xff;
          sum[2] += p & 0xff;
        }
      }
      const std::uint8_t* got = image.pixels.data() + (std::size_t{y} * 640 + px) * 4;
      // The mean is cut off, not rounded: channel values 1, 1, 1 and 0 sum to 3, and 3 / 4 gives
      // 0. A scaler that rounds would fail here.
      if ((got[0] != sum[0] / 4 || got[1] != sum[1] / 4 || got[2] != sum[2] / 4 || got[3] != 255) &&
          ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << px << "," << y;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(X11Screenshot, ScreenLargerThanOneStripComesOutWhole) {
  // 7680 × 4320: 132 MB of pixels, read in strips of kScreenshotStripBytes.
  PELLUX_START_XVFB(server, testing::XvfbOptions{7680, 4320, {}});
  const X11Connection x = server->connect();
  // Whole rows that fit in one strip, at 7680 × 4 = 30720 bytes per row. The lines below sit on
  // the real boundaries only while the capture cuts its strips by the same rule.
  const std::int16_t strip = static_cast<std::int16_t>(kScreenshotStripBytes / (7680 * 4));
  // One-pixel lines on both sides of the first strip boundaries, so that a strip written at
  // the wrong place or a row lost between two strips shows.
  std::vector<FilledRect> lines;
  // For each of the first three boundaries, one colour marks the last row before it and another
  // the first row after it. Two colours are needed to notice swapped or repeated rows.
  for (std::int16_t k = 1; k <= 3; ++k) {
    lines.push_back({0, static_cast<std::int16_t>(k * strip - 1), 7680, 1, 0xc0ffee});
    lines.push_back({0, static_cast<std::int16_t>(k * strip), 7680, 1, 0x0badf0});
  }
  const ScreenModel model = draw(x, 7680, 4320, {0, 0, 7680, 4320}, lines);
  const platform::DesktopRect rect{0, 0, 7680, 4320};
  auto shot = take_screenshot(x, info(0, true), rect, std::nullopt);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, 7680);
  EXPECT_EQ(shot->height, 4320);
  expect_pixels(decode(*shot), model, rect);

  // Scales the same screen, so the reduction also has to work across strip boundaries.
  auto scaled = take_screenshot(x, info(0, true), rect, 1000);
  ASSERT_TRUE(scaled) << scaled.error();
  EXPECT_EQ(scaled->width, 1000);
  EXPECT_EQ(scaled->height, 563);  // 4320 / 7.68 = 562.5, rounded half away from zero
}

TEST(X11Screenshot, RefusedImagesGiveTheSignInText) {
  PELLUX_START_XVFB(server);
  const X11Connection x = server->connect();
  // The refused image, the lost connection and the server that cannot be reached must all give
  // this one text.
  const std::string failed = i18n::tr(msg::kScreenshotFailed);
  // Partly outside the root window: the server refuses the image.
  auto outside = take_screenshot(x, info(0), {1200, 0, 1400, 100}, std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), failed);
  // The same connection still works after the refusal.
  ASSERT_TRUE(take_screenshot(x, info(0), {0, 0, 10, 10}, std::nullopt));

  // The first call after this meets the loss of the server; the second starts on a connection
  // already known to be broken. Both must return an error instead of hanging or crashing.
  server->kill_now();
  auto dead = take_screenshot(x, info(0), {0, 0, 10, 10}, std::nullopt);
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error(), failed);
  auto again = take_screenshot(x, info(0), {0, 0, 10, 10}, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), failed);

  const std::vector<proto::DisplayInfo> displays = {info(0, true)};
  platform::InputGeometryTable input;
  // The table holds a rectangle for display 0, so the lookup succeeds and the connection is what
  // fails. Without the entry the error would be the one for a missing display.
  input.replace({{0, {0, 0, 10, 10}}});
  auto no_server = screenshot(displays, input, std::nullopt, std::nullopt, ":65533");
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error(), failed);
}

TEST(X11Screenshot, ChoosesTheDisplayAndItsRectangleFromTheTable) {
  PELLUX_START_XVFB(server);
  const X11Connection x = server->connect();
  const ScreenModel model = draw(x, 1280, 720, {0, 0, 1280, 720});
  // Two displays side by side on the recorded listing (Xvfb itself has one).
  const std::vector<proto::DisplayInfo> displays = {info(1), info(2, true)};
  platform::InputGeometryTable input;
  // The two halves of the single Xvfb screen stand in for two monitors. The rectangles come from
  // this table, not from the server, which knows no display 2.
  input.replace({{1, {0, 0, 640, 720}}, {2, {640, 0, 1280, 720}}});

  auto requested = screenshot(displays, input, 1, std::nullopt, server->display());
  ASSERT_TRUE(requested) << requested.error();
  EXPECT_EQ(requested->display.id, 1u);
  expect_pixels(decode(*requested), model, {0, 0, 640, 720});

  // The fallback goes by is_main, not by position: display 2 is second in the list.
  auto main = screenshot(displays, input, 77, 320, server->display());  // unknown id: the main
  ASSERT_TRUE(main) << main.error();
  EXPECT_EQ(main->display.id, 2u);
  EXPECT_EQ(main->rect, (platform::DesktopRect{640, 0, 1280, 720}));
  EXPECT_EQ(main->width, 284);  // 640 × 720 with the longest side 320: 640 / 2.25 = 284.4
  EXPECT_EQ(main->height, 320);

  const std::string not_found = i18n::tr(msg::kDisplayNotFound);
  // The table still has entries, but with no displays listed there is nothing to choose from.
  auto empty = screenshot({}, input, std::nullopt, std::nullopt, server->display());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), not_found);
  platform::InputGeometryTable stale;
  // Display 2 is listed but has no rectangle in this table. That counts as a missing display, not
  // as a failed capture, and display 1 is not taken in its place.
  stale.replace({{1, {0, 0, 640, 720}}});
  auto missing = screenshot(displays, stale, 2, std::nullopt, server->display());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), not_found);
}

}  // namespace
}  // namespace pellux::host::linux_x11
