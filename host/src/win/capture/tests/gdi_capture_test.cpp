#include "win/capture/gdi_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "x_root_fixture.h"

namespace pellux::host::win {
namespace {

using namespace std::chrono_literals;
using testing::checker_is_fg;

using testing::Rgb;

Rgb pixel(const platform::BgraPicture& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels + y * image.stride + x * 4;
  return {p[2], p[1], p[0]};
}

constexpr Rgb kFg{0xC0, 0x20, 0x30};
constexpr Rgb kBg{0x10, 0x60, 0xE0};

class GdiCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Black first, so that the checkerboard is seen only once this test's xsetroot drew it.
    if (!testing::paint_solid({0, 0, 0}) || !testing::paint_checkerboard(kFg, kBg)) {
      GTEST_SKIP() << "no X root to paint (not under Wine, or no xsetroot)";
    }
  }
};

// The known picture comes back pixel for pixel, from a display area that does not start at
// the screen's origin, so the source offset is checked too.
TEST_F(GdiCaptureTest, CapturesTheScreenPixels) {
  const platform::DesktopRect area{40, 24, 40 + 320, 24 + 200};
  auto capture = GdiCapture::create(area, 1ms);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_EQ(capture->capture(100ms), platform::CaptureEvent::kNewImage) << capture->last_error();
  const platform::BgraPicture image = capture->image();
  ASSERT_EQ(image.width, 320U);
  ASSERT_EQ(image.height, 200U);
  int wrong = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const bool fg = checker_is_fg(area.left + static_cast<std::int32_t>(x),
                                    area.top + static_cast<std::int32_t>(y));
      if (pixel(image, x, y) != (fg ? kFg : kBg)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels that differ from the painted root";
}

// A still screen is no new image; a changed one is, with its new pixels.
TEST_F(GdiCaptureTest, OnlyAChangedScreenIsANewImage) {
  auto capture = GdiCapture::create({0, 0, 64, 64}, 1ms);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_EQ(capture->capture(100ms), platform::CaptureEvent::kNewImage);
  EXPECT_EQ(capture->capture(100ms), platform::CaptureEvent::kNoChange);
  ASSERT_TRUE(testing::paint_solid({0x33, 0x66, 0x99}));
  EXPECT_EQ(capture->capture(100ms), platform::CaptureEvent::kNewImage);
  EXPECT_EQ(pixel(capture->image(), 5, 5), (Rgb{0x33, 0x66, 0x99}));
  EXPECT_EQ(pixel(capture->image(), 60, 3), (Rgb{0x33, 0x66, 0x99}));
}

// Grabs are spaced by the frame interval: asked again at once with a short time-out, the
// capture reports a time-out instead of another BitBlt.
TEST_F(GdiCaptureTest, GrabsAtMostOncePerInterval) {
  auto capture = GdiCapture::create({0, 0, 32, 32}, 1500ms);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_EQ(capture->capture(1ms), platform::CaptureEvent::kNewImage);
  ASSERT_TRUE(testing::paint_solid({0x44, 0x55, 0x66}));
  // The painter took some milliseconds; the next grab is still far off.
  EXPECT_EQ(capture->capture(1ms), platform::CaptureEvent::kTimeout);
  // Waiting long enough reaches the grab instant, and the change is seen.
  EXPECT_EQ(capture->capture(2000ms), platform::CaptureEvent::kNewImage);
}

// What the fallback hands the encoder: the captured checkerboard as NV12 at half size keeps
// its squares (4 pixels each now), in the two colours' BT.709 luma.
TEST_F(GdiCaptureTest, CapturedPictureConvertsToTheEncodersNv12) {
  auto capture = GdiCapture::create({0, 0, 64, 32}, 1ms);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_EQ(capture->capture(100ms), platform::CaptureEvent::kNewImage);
  const platform::PixelSize half{32, 16};
  std::vector<std::uint8_t> nv12(platform::nv12_bytes(half, half.width));
  ASSERT_TRUE(platform::bgra_to_nv12(capture->image(), half, half.width, nv12));
  const std::uint8_t fg = platform::bt709_limited(kFg.r, kFg.g, kFg.b).y;
  const std::uint8_t bg = platform::bt709_limited(kBg.r, kBg.g, kBg.b).y;
  ASSERT_NE(fg, bg);
  int wrong = 0;
  for (std::uint32_t y = 0; y < half.height; ++y) {
    for (std::uint32_t x = 0; x < half.width; ++x) {
      const bool is_fg =
          checker_is_fg(static_cast<std::int32_t>(2 * x), static_cast<std::int32_t>(2 * y));
      if (nv12[y * half.width + x] != (is_fg ? fg : bg)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(GdiCapture, RefusesAnEmptyArea) {
  const auto capture = GdiCapture::create({10, 10, 10, 50}, 16ms);
  ASSERT_FALSE(capture.has_value());
  EXPECT_NE(capture.error().find("empty area"), std::string::npos);
}

}  // namespace
}  // namespace pellux::host::win
