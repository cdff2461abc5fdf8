/*
 * Checks the conversion of BGRA pictures to NV12 in limited-range BT.709, with scaling, padded
 * rows on both sides and refusal of bad sizes. Source pictures come from one helper that asks a
 * colour function for each pixel; target buffers are sized with nv12_bytes. Two tests pre-fill the
 * target, so that bytes the converter must not touch can be recognised. Expected samples are fixed
 * numbers or come from bt709_limited, whose own results are pinned first.
 */
#include "platform/nv12_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pellux::host::platform {
namespace {

struct Bgra {
  std::uint8_t b, g, r;
};

// A BGRA picture of w × h with row padding, every pixel from `colour(x, y)`.
template <class Colour>
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::size_t stride,
                                  Colour colour) {
  // Row padding keeps 0xEE, so a converter that ignores the stride picks up a visible wrong colour
  // instead of a black pixel.
  std::vector<std::uint8_t> bytes(stride * h, 0xEE);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Bgra c = colour(x, y);
      std::uint8_t* p = bytes.data() + y * stride + x * 4;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = 0xFF;
    }
  }
  return bytes;
}

TEST(Nv12Convert, Bt709NominalRange) {
  struct Case {
    std::uint8_t r, g, b;
    Yuv yuv;
  };
  // Luma runs from 16 to 235 and chroma from 16 to 240 around 128. Grey 128 gives 16 + 219 * 128 /
  // 255 = 125.9, rounded to 126.
  const Case cases[] = {
      {255, 255, 255, {235, 128, 128}}, {0, 0, 0, {16, 128, 128}},
      {128, 128, 128, {126, 128, 128}}, {255, 0, 0, {63, 102, 240}},
      {0, 255, 0, {173, 42, 26}},       {0, 0, 255, {32, 240, 118}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bt709_limited(c.r, c.g, c.b), c.yuv)
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

// A 4 × 4 desktop of four coloured quadrants, scaled to 2 × 2 with padded rows on both
// sides: each luma sample is its quadrant's colour (nearest pixel, no blending across the
// edge) and the one chroma pair averages the four.
TEST(Nv12Convert, ScalesByNearestPixelAndAveragesChroma) {
  // The fields are in memory order b, g, r, so {0, 0, 255} is red.
  const Bgra red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0}, white{255, 255, 255};
  const auto source = picture(4, 4, 20, [&](std::uint32_t x, std::uint32_t y) {
    return y < 2 ? (x < 2 ? red : green) : (x < 2 ? blue : white);
  });
  const std::size_t pitch = 4;
  // Two luma rows of pitch 4 take 8 bytes and the one chroma row 4 more: 12 in all, with the
  // chroma pair at out[8] and out[9].
  std::vector<std::uint8_t> out(nv12_bytes({2, 2}, pitch), 0x55);
  ASSERT_TRUE(bgra_to_nv12({source.data(), 4, 4, 20}, {2, 2}, pitch, out));
  EXPECT_EQ(out[0], 63);   // red
  EXPECT_EQ(out[1], 173);  // green
  EXPECT_EQ(out[4], 32);   // blue, second row
  EXPECT_EQ(out[5], 235);  // white
  EXPECT_EQ(out[2], 0x55) << "the pitch's padding is left alone";
  // The chroma of the average colour (64, 128, 128) → rounded (127.5 → 128, …).
  const Yuv average = bt709_limited(128, 128, 128);
  EXPECT_NEAR(out[8], average.cb, 1);
  EXPECT_NEAR(out[9], average.cr, 1);
  EXPECT_EQ(out.size(), 12U);
}

TEST(Nv12Convert, SameSizeKeepsEveryPixel) {
  const auto source = picture(6, 4, 24, [](std::uint32_t x, std::uint32_t y) {
    // The largest value is 40 * 5 + 3 = 203, so the cast loses nothing. A sample taken from the
    // next column would be off by about 7 in luma.
    return Bgra{0, 0, static_cast<std::uint8_t>(40 * x + y)};
  });
  std::vector<std::uint8_t> out(nv12_bytes({6, 4}, 6));
  ASSERT_TRUE(bgra_to_nv12({source.data(), 6, 4, 24}, {6, 4}, 6, out));
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(out[y * 6 + x], bt709_limited(static_cast<std::uint8_t>(40 * x + y), 0, 0).y)
          << x << "," << y;
    }
  }
}

TEST(Nv12Convert, RefusesSizesThatDoNotFit) {
  const auto source = picture(4, 4, 16, [](std::uint32_t, std::uint32_t) { return Bgra{1, 2, 3}; });
  const BgraPicture ok{source.data(), 4, 4, 16};
  std::vector<std::uint8_t> out(nv12_bytes({4, 4}, 4), 0x77);
  EXPECT_FALSE(bgra_to_nv12(ok, {3, 4}, 4, out)) << "odd width";
  EXPECT_FALSE(bgra_to_nv12(ok, {4, 0}, 4, out)) << "zero height";
  EXPECT_FALSE(bgra_to_nv12(ok, {4, 4}, 3, out)) << "pitch below the width";
  EXPECT_FALSE(bgra_to_nv12(ok, {4, 4}, 4, std::span(out).first(out.size() - 1))) << "short";
  EXPECT_FALSE(bgra_to_nv12({source.data(), 4, 4, 15}, {4, 4}, 4, out)) << "stride below 4 × w";
  EXPECT_FALSE(bgra_to_nv12({nullptr, 4, 4, 16}, {4, 4}, 4, out));
  // A refusal has to come before the first write, so one comparison at the end covers all the
  // calls above.
  EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0x77));
}

}  // namespace
}  // namespace pellux::host::platform
