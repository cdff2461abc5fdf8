/*
 * Checks the conversion between CF_DIB blocks and top-row-first pixel images in both directions.
 * The tests build a block from a header and append masks and pixels as literal bytes, so each
 * expected colour can be traced to its source byte. Reading is tried on accepted layouts first and
 * then on a table of malformed blocks. Writing is checked field by field, and its result is fed
 * back through the reader.
 */
#include "imageconv/dib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace pellux::host::imageconv {
namespace {

// Stores v lowest byte first, as DIB fields are: 40 becomes 28 00 00 00 in hex. The four bytes
// must already exist, since the buffer is not grown.
void put32(proto::Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Goes from the highest byte down, so the byte at `at` ends up lowest; the inverse of put32.
std::uint32_t get32(const proto::Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// A CF_DIB header as a clipboard writer would make it; the pixel bytes follow.
proto::Bytes header(std::int32_t width, std::int32_t height, std::uint16_t bits,
                    std::uint32_t compression = 0, std::uint32_t size = 40) {
  // A declared size below 40 still gets a 40-byte buffer, because the writes below reach offset
  // 19. A larger size leaves the additional header bytes 0.
  proto::Bytes b(size >= 40 ? size : 40, 0);
  put32(b, 0, size);
  // The casts keep the two's complement bits, so a height of -1 is stored as 0xFFFFFFFF and marks
  // a top-down image.
  put32(b, 4, static_cast<std::uint32_t>(width));
  put32(b, 8, static_cast<std::uint32_t>(height));
  b[12] = 1;
  b[14] = static_cast<std::uint8_t>(bits);
  b[15] = static_cast<std::uint8_t>(bits >> 8);
  put32(b, 16, compression);
  return b;
}

// Splits each number from its highest byte down: 0x0C0B0AFF becomes 12, 11, 10, 255.
std::vector<std::uint8_t> rgba(std::initializer_list<std::uint32_t> pixels) {  // 0xRRGGBBAA
  std::vector<std::uint8_t> out;
  for (std::uint32_t p : pixels) {
    out.push_back(static_cast<std::uint8_t>(p >> 24));
    out.push_back(static_cast<std::uint8_t>(p >> 16));
    out.push_back(static_cast<std::uint8_t>(p >> 8));
    out.push_back(static_cast<std::uint8_t>(p));
  }
  return out;
}

TEST(DibToRgba, BottomUp24BitWidth3HasRowsOf12Bytes) {
  // DIB rows are padded to a multiple of 4 bytes: 3 pixels × 3 bytes = 9, rounded up to 12.
  proto::Bytes dib = header(3, 2, 24);
  // Stored bottom row first: 9 pixel bytes and 3 bytes of padding per row.
  const proto::Bytes bottom = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE};
  // The 0xEE padding would turn up among the pixels if the rows were read as 9 bytes long.
  const proto::Bytes top = {10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE, 0xEE, 0xEE};
  proto::append(dib, bottom);
  proto::append(dib, top);
  auto image = dib_to_rgba(dib);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->pixels, rgba({0x0C0B0AFF, 0x0F0E0DFF, 0x121110FF,  // top row first, BGR → RGB
                                 0x030201FF, 0x060504FF, 0x090807FF}));
  // One byte short of 2 × 12 is refused: the padding of the last row counts.
  dib.pop_back();
  EXPECT_FALSE(dib_to_rgba(dib));
}

TEST(DibToRgba, BitfieldsAfterA40ByteHeaderTakePixelsFromOffset52) {
  // Compression 3 is BI_BITFIELDS: with a 40-byte header, three 4-byte masks stand between header
  // and pixels, so these start at 40 + 12 = 52. The masks cover only red, green and blue, yet the
  // fourth byte 0x80 is expected back as alpha.
  proto::Bytes dib = header(1, -1, 32, 3);
  proto::append(dib, proto::Bytes{0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0});  // the masks
  ASSERT_EQ(dib.size(), 52u);
  proto::append(dib, proto::Bytes{0x30, 0x20, 0x10, 0x80});
  auto image = dib_to_rgba(dib);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, rgba({0x10203080}));

  // A larger header (BITMAPV5HEADER, 124 bytes) holds its masks itself.
  proto::Bytes v5 = header(1, -1, 32, 3, 124);
  // The pixels follow directly at offset 124. The mask fields inside this header are left 0, and
  // the block must still be accepted.
  proto::append(v5, proto::Bytes{0x30, 0x20, 0x10, 0x80});
  image = dib_to_rgba(v5);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, rgba({0x10203080}));
}

TEST(DibToRgba, ThirtyTwoBitAlphaIsKeptUnlessItIsAllZero) {
  proto::Bytes zero = header(2, -1, 32);
  proto::append(zero, proto::Bytes{1, 2, 3, 0, 4, 5, 6, 0});
  auto image = dib_to_rgba(zero);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, rgba({0x030201FF, 0x060504FF}));

  // Alpha is judged for the whole image: the single 7 in the second pixel is enough for the first
  // to keep its 0.
  proto::Bytes some = header(2, -1, 32);
  proto::append(some, proto::Bytes{1, 2, 3, 0, 4, 5, 6, 7});
  image = dib_to_rgba(some);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, rgba({0x03020100, 0x06050407}));
}

TEST(DibToRgba, TopDownRowsKeepTheirOrder) {
  proto::Bytes dib = header(1, -2, 32);
  proto::append(dib, proto::Bytes{1, 1, 1, 255, 2, 2, 2, 255});
  auto image = dib_to_rgba(dib);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, rgba({0x010101FF, 0x020202FF}));
}

struct HostileCase {
  std::string name;
  proto::Bytes dib;
};

std::vector<HostileCase> hostile_cases() {
  // Adds filler so that, for example, a 1 × 1 block with a bad compression value still has its 4
  // pixel bytes and the named field is what gets it refused.
  auto with_pixels = [](proto::Bytes h, std::size_t pixel_bytes) {
    h.resize(h.size() + pixel_bytes, 0x55);
    return h;
  };
  proto::Bytes huge_size = header(1, 1, 32, 0, 40);
  // Patched in afterwards, because passing this size to header() would allocate a 4 GB buffer.
  put32(huge_size, 0, 0xFFFFFFFF);
  proto::Bytes tiny_size = header(1, 1, 32);
  put32(tiny_size, 0, 4);
  proto::Bytes short_header = header(1, 1, 32);
  short_header.resize(19);
  // The height INT32_MIN has no positive counterpart in 32 bits, so negating it to get the row
  // count would overflow.
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // The last two cases are short of data: 4 × 4 pixels need 64 bytes and get 63, and the bitfields
  // block needs 12 mask bytes and 4 pixel bytes but gets 8.
  return {
      {"empty", {}},
      {"shorter than the 20-byte start", short_header},
      {"zero width", with_pixels(header(0, 1, 32), 4)},
      {"negative width", with_pixels(header(-1, 1, 32), 4)},
      {"zero height", with_pixels(header(1, 0, 32), 4)},
      {"height INT32_MIN", with_pixels(header(1, kMin, 32), 64)},
      {"16 bits", with_pixels(header(1, 1, 16), 4)},
      {"8 bits", with_pixels(header(1, 1, 8), 4)},
      {"RLE8 compression", with_pixels(header(1, 1, 32, 1), 4)},
      {"PNG compression", with_pixels(header(1, 1, 32, 5), 4)},
      {"biSize beyond the block", with_pixels(huge_size, 4)},
      {"biSize inside the fixed fields", with_pixels(tiny_size, 4)},
      // 64000001 pixels: refused by the pixel limit before anything is read or allocated.
      {"over the pixel limit", with_pixels(header(8000, 8001, 32), 64)},
      // stride × height overflows 32 bits (and the pixel limit); the block is small.
      {"huge width and height", with_pixels(header(kMax, kMax, 32), 64)},
      {"huge width, one row", with_pixels(header(kMax, 1, 24), 64)},
      {"pixels missing", with_pixels(header(4, 4, 32), 63)},
      {"bitfields masks missing", with_pixels(header(1, 1, 32, 3), 8)},
  };
}

TEST(DibToRgba, RefusesTruncatedAndHostileBlocks) {
  for (const HostileCase& c : hostile_cases()) {
    EXPECT_FALSE(dib_to_rgba(c.dib)) << c.name;
  }
}

// A gray value is repeated into B, G and R, and layouts without alpha get 255. The two rows differ
// in each case, so a missing vertical flip would show.
TEST(DecodedToDib, WritesA40ByteHeaderAndBottomUpBgraRowsForEachLayout) {
  struct Case {
    PngLayout layout;
    std::vector<std::uint8_t> pixels;  // 1 × 2, top row first
    proto::Bytes rows;                 // as written: bottom row first, B G R A
  };
  const Case cases[] = {
      {PngLayout::kGray, {10, 20}, {20, 20, 20, 255, 10, 10, 10, 255}},
      {PngLayout::kGrayAlpha, {10, 1, 20, 2}, {20, 20, 20, 2, 10, 10, 10, 1}},
      {PngLayout::kRgb, {1, 2, 3, 4, 5, 6}, {6, 5, 4, 255, 3, 2, 1, 255}},
      {PngLayout::kRgba, {1, 2, 3, 9, 4, 5, 6, 8}, {6, 5, 4, 8, 3, 2, 1, 9}},
  };
  for (const Case& c : cases) {
    auto dib = decoded_to_dib({1, 2, c.layout, c.pixels});
    ASSERT_TRUE(dib) << static_cast<int>(c.layout);
    // 40 header bytes plus 2 rows of one 4-byte pixel; 32-bit rows need no padding.
    ASSERT_EQ(dib->size(), 48u);
    EXPECT_EQ(get32(*dib, 0), 40u);
    EXPECT_EQ(get32(*dib, 4), 1u);
    EXPECT_EQ(get32(*dib, 8), 2u);   // positive: bottom-up
    EXPECT_EQ((*dib)[12], 1);        // planes
    EXPECT_EQ((*dib)[14], 32);       // bits
    EXPECT_EQ(get32(*dib, 16), 0u);  // BI_RGB
    EXPECT_EQ(get32(*dib, 20), 8u);  // biSizeImage
    // The remaining fields are the two resolutions and the two colour counts, which are expected
    // to be 0.
    for (std::size_t at = 24; at < 40; at += 4) EXPECT_EQ(get32(*dib, at), 0u);
    EXPECT_EQ(proto::Bytes(dib->begin() + 40, dib->end()), c.rows);
    // Read back, the block gives the image again (as RGBA).
    auto back = dib_to_rgba(*dib);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->height, 2u);
  }
}

TEST(DecodedToDib, RefusesEmptyHugeAndMismatchedImages) {
  EXPECT_FALSE(decoded_to_dib({0, 1, PngLayout::kGray, {}}));
  EXPECT_FALSE(decoded_to_dib({1, 0, PngLayout::kGray, {}}));
  // 64000001 pixels: refused before the 256 MB block would be allocated.
  EXPECT_FALSE(decoded_to_dib({8000, 8001, PngLayout::kGray, {}}));
  // 2 × 2 RGB pixels need 12 bytes, so 11 is one short.
  EXPECT_FALSE(decoded_to_dib({2, 2, PngLayout::kRgb, std::vector<std::uint8_t>(11)}));
}

}  // namespace
}  // namespace pellux::host::imageconv
