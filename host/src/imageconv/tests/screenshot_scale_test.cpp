#include "imageconv/screenshot_scale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pellux::host::imageconv {
namespace {

// A desktop image whose channels are functions of the position, so that a mean over the
// wrong box, a swapped channel or a lost row shows: blue = x, green = y, red = x + y (all
// modulo 256), X = 0x7f (undefined, must not leak into alpha).
struct Desktop {
  std::uint32_t width;
  std::uint32_t height;
  std::size_t stride;
  std::vector<std::uint8_t> bytes;

  Desktop(std::uint32_t w, std::uint32_t h, std::size_t padding = 0)
      : width(w), height(h), stride(std::size_t{w} * 4 + padding), bytes(stride * h, 0xAB) {
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = bytes.data() + y * stride + x * 4;
        p[0] = blue(x, y);
        p[1] = green(x, y);
        p[2] = red(x, y);
        p[3] = 0x7f;
      }
    }
  }
  static std::uint8_t blue(std::uint32_t x, std::uint32_t) { return static_cast<std::uint8_t>(x); }
  static std::uint8_t green(std::uint32_t, std::uint32_t y) { return static_cast<std::uint8_t>(y); }
  static std::uint8_t red(std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>(x + y);
  }
  BgraView view() const { return {bytes, width, height, stride}; }
};

// The mean, rounded down, of one channel over a box, from the definition.
template <class Channel>
std::uint8_t box_mean(Channel channel, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                      std::uint32_t y1) {
  std::uint64_t sum = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) sum += channel(x, y);
  }
  return static_cast<std::uint8_t>(sum / ((x1 - x0) * (y1 - y0)));
}

const std::uint8_t* at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
}

TEST(ScreenshotSize, FollowsTheFactorOfTheLongestSide) {
  struct Case {
    std::uint32_t w, h;
    std::optional<std::uint32_t> max;
    ImageSize expected;
  };
  const Case cases[] = {
      {2560, 1440, 1280, {1280, 720}},
      {1366, 768, 1000, {1000, 562}},
      {1920, 1080, 4000, {1920, 1080}},
      {1920, 1080, 1920, {1920, 1080}},  // not smaller than the longest side
      {1920, 1080, 0, {1920, 1080}},     // 0: no maximum
      {1920, 1080, std::nullopt, {1920, 1080}},
      {1080, 1920, 960, {540, 960}},  // portrait: the height is the longest side
      {5000, 2, 100, {100, 1}},       // a side never drops to 0
      {7680, 4320, 1, {1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screenshot_size(c.w, c.h, c.max), c.expected)
        << c.w << "x" << c.h << " max " << c.max.value_or(0);
  }
}

TEST(ScreenshotPixels, HalvingMakesEachPixelTheMeanOfA2x2Block) {
  const Desktop desktop(2560, 1440);
  auto image = screenshot_pixels(desktop.view(), 1280);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 1280u);
  ASSERT_EQ(image->height, 720u);
  for (std::uint32_t y = 0; y < 720; y += 37) {
    for (std::uint32_t x = 0; x < 1280; x += 41) {
      const std::uint8_t* p = at(*image, x, y);
      const std::uint32_t x0 = 2 * x, y0 = 2 * y;
      EXPECT_EQ(p[0], box_mean(Desktop::red, x0, x0 + 2, y0, y0 + 2)) << x << "," << y;
      EXPECT_EQ(p[1], box_mean(Desktop::green, x0, x0 + 2, y0, y0 + 2)) << x << "," << y;
      EXPECT_EQ(p[2], box_mean(Desktop::blue, x0, x0 + 2, y0, y0 + 2)) << x << "," << y;
      EXPECT_EQ(p[3], 255);
    }
  }
  // The last pixel covers the last block exactly: nothing beyond the image is read.
  const std::uint8_t* last = at(*image, 1279, 719);
  EXPECT_EQ(last[2], box_mean(Desktop::blue, 2558, 2560, 1438, 1440));
}

TEST(ScreenshotPixels, FractionalFactorUsesBoxesOfOneOrTwoColumns) {
  const Desktop desktop(1366, 768, 8);  // with row padding, as a capture stride may have
  auto image = screenshot_pixels(desktop.view(), 1000);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 1000u);
  ASSERT_EQ(image->height, 562u);
  const double f = 1366.0 / 1000;
  std::uint32_t widths[3] = {};
  for (std::uint32_t x = 0; x < 1000; ++x) {
    const auto x0 = static_cast<std::uint32_t>(x * f);
    const auto x1 =
        std::max(x0 + 1, std::min<std::uint32_t>(1366, static_cast<std::uint32_t>((x + 1) * f)));
    ASSERT_LE(x1 - x0, 2u);
    ++widths[x1 - x0];
    for (std::uint32_t y : {0u, 281u, 561u}) {
      const auto y0 = static_cast<std::uint32_t>(y * f);
      const auto y1 =
          std::max(y0 + 1, std::min<std::uint32_t>(768, static_cast<std::uint32_t>((y + 1) * f)));
      const std::uint8_t* p = at(*image, x, y);
      ASSERT_EQ(p[0], box_mean(Desktop::red, x0, x1, y0, y1)) << x << "," << y;
      ASSERT_EQ(p[1], box_mean(Desktop::green, x0, x1, y0, y1)) << x << "," << y;
      ASSERT_EQ(p[2], box_mean(Desktop::blue, x0, x1, y0, y1)) << x << "," << y;
    }
  }
  EXPECT_GT(widths[1], 0u);
  EXPECT_GT(widths[2], 0u);
}

TEST(ScreenshotPixels, WithoutScalingSwapsBlueAndRedAndMakesItOpaque) {
  const Desktop desktop(33, 7, 12);
  for (std::optional<std::uint32_t> max :
       {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0},
        std::optional<std::uint32_t>{4000}}) {
    auto image = screenshot_pixels(desktop.view(), max);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 33u);
    ASSERT_EQ(image->height, 7u);
    for (std::uint32_t y = 0; y < 7; ++y) {
      for (std::uint32_t x = 0; x < 33; ++x) {
        const std::uint8_t* p = at(*image, x, y);
        ASSERT_EQ(p[0], Desktop::red(x, y));
        ASSERT_EQ(p[1], Desktop::green(x, y));
        ASSERT_EQ(p[2], Desktop::blue(x, y));
        ASSERT_EQ(p[3], 255);
      }
    }
  }
}

TEST(ScreenshotPixels, RefusesAViewShorterThanItsSize) {
  const Desktop desktop(4, 4);
  BgraView view = desktop.view();
  view.pixels = view.pixels.first(view.pixels.size() - 1);
  EXPECT_FALSE(screenshot_pixels(view, std::nullopt));
  EXPECT_FALSE(screenshot_pixels(view, 2));
  BgraView narrow = desktop.view();
  narrow.stride = 12;  // less than a row
  EXPECT_FALSE(screenshot_pixels(narrow, std::nullopt));
  EXPECT_FALSE(screenshot_pixels(BgraView{}, std::nullopt));
}

}  // namespace
}  // namespace pellux::host::imageconv
