#include "imageconv/cursor_pixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pellux::host::imageconv {
namespace {

// 32-bit mask pixels as GetDIBits gives them: the first byte carries the bit (the others
// are copies of it on Windows; garbage here, which must not matter).
proto::Bytes mask_pixels(std::initializer_list<int> bits) {
  proto::Bytes out;
  for (int bit : bits) {
    out.insert(out.end(), {static_cast<std::uint8_t>(bit ? 0xFF : 0), 0x11, 0x22, 0x33});
  }
  return out;
}

TEST(MonochromeCursor, MapsEachAndXorPair) {
  // 4 × 1 pointer: AND line above XOR line, the four combinations left to right.
  proto::Bytes mask = mask_pixels({0, 0, 1, 1, /* XOR: */ 0, 1, 0, 1});
  auto image = monochrome_cursor(mask, 4, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{0, 0, 0, 255,        // black
                                                      255, 255, 255, 255,  // white
                                                      0, 0, 0, 0,          // transparent
                                                      0, 0, 0, 200}));     // inversion
  mask.pop_back();
  EXPECT_FALSE(monochrome_cursor(mask, 4, 1));
}

TEST(MonochromeCursor, IBeamInversionPixelsBecomeTranslucentBlack) {
  // A 3 × 3 I-beam drawn by inversion only: a vertical bar in the middle column.
  proto::Bytes mask = mask_pixels({1, 1, 1, 1, 1, 1, 1, 1, 1,    // AND: all set
                                   0, 1, 0, 0, 1, 0, 0, 1, 0});  // XOR: the bar
  auto image = monochrome_cursor(mask, 3, 3);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 3u);
  ASSERT_EQ(image->height, 3u);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      const std::uint8_t* p = image->pixels.data() + (y * 3 + x) * 4;
      const std::vector<std::uint8_t> got(p, p + 4);
      if (x == 1) {
        EXPECT_EQ(got, (std::vector<std::uint8_t>{0, 0, 0, 200})) << x << "," << y;
      } else {
        EXPECT_EQ(got, (std::vector<std::uint8_t>{0, 0, 0, 0})) << x << "," << y;
      }
    }
  }
}

TEST(ColorCursor, KeepsAlphaWhenAnyPixelHasIt) {
  const proto::Bytes bgra = {1, 2, 3, 0, 4, 5, 6, 128};
  auto image = color_cursor(bgra, 2, 1, mask_pixels({1, 1}));  // the mask is not used
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{3, 2, 1, 0, 6, 5, 4, 128}));
}

TEST(ColorCursor, AllZeroAlphaTakesTransparencyFromTheMask) {
  const proto::Bytes bgra = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  auto image = color_cursor(bgra, 3, 1, mask_pixels({0, 1, 0}));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 255}));

  // No mask, or one too short to read: opaque.
  for (std::optional<proto::ByteView> mask :
       {std::optional<proto::ByteView>{}, std::optional<proto::ByteView>{proto::ByteView{}}}) {
    image = color_cursor(bgra, 3, 1, mask);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}));
  }
  EXPECT_FALSE(color_cursor(proto::ByteView(bgra).first(11), 3, 1, std::nullopt));
}

TEST(PremultipliedArgbCursor, UndoesThePremultiplication) {
  struct Case {
    std::uint32_t argb;
    std::vector<std::uint8_t> rgba;
  };
  const Case cases[] = {
      {0xFF102030, {0x10, 0x20, 0x30, 0xFF}},  // opaque: unchanged
      {0x00000000, {0, 0, 0, 0}},              // transparent
      {0x80800000, {255, 0, 0, 0x80}},         // half-transparent full red
      {0x80400000, {0x80, 0, 0, 0x80}},        // 64 × 255 / 128 = 127.5 → 128
      {0x40FF0000, {255, 0, 0, 0x40}},         // colour above alpha: clipped
      {0x0A050505, {128, 128, 128, 10}},       // 5 × 255 / 10 = 127.5 → 128
  };
  for (const Case& c : cases) {
    const std::uint32_t one[] = {c.argb};
    auto image = premultiplied_argb_cursor(one, 1, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, c.rgba) << std::hex << c.argb;
  }
  const std::uint32_t three[] = {0, 0, 0};
  EXPECT_FALSE(premultiplied_argb_cursor(three, 2, 2));
}

}  // namespace
}  // namespace pellux::host::imageconv
