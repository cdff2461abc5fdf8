/*
 * Checks the BGRA to I420 conversion against the NV12 one, which serves as the reference: both
 * convert the same noise, and the planes are compared byte by byte. Three ways into the converter
 * are run: a band count, a reusable set of workers, and a row range. Output buffers start filled
 * with 0xAB, so a byte that should stay untouched can be told from a written one. The last test
 * feeds in pictures and row ranges that do not fit and expects a refusal that writes nothing.
 */
#include "platform/i420_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/nv12_convert.h"

namespace pellux::host::platform {
namespace {

// Noise, so that every pixel, every chroma average and every row's place matters.
std::vector<std::uint8_t> noise(std::uint32_t w, std::uint32_t h, std::size_t stride,
                                unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so a failing case fails again with
  // the same pixels.
  std::mt19937 random(seed);
  // The buffer covers the stride, so the padding behind each row is noise too.
  std::vector<std::uint8_t> bytes(stride * h);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  (void)w;
  return bytes;
}

// Owns the three output planes. The picture holds raw pointers into the vectors, so it is valid
// only while this object lives, and a copy's picture would still point at the first object's
// buffers.
struct Planes {
  std::vector<std::uint8_t> y, cb, cr;
  I420Picture picture;
  // Chroma has half the rows: for 64 x 36 with a chroma pitch of 36, cb and cr hold 36 * 36 / 2 =
  // 648 bytes each, which is 18 rows.
  Planes(PixelSize size, std::size_t y_pitch, std::size_t chroma_pitch)
      : y(y_pitch * size.height, 0xAB),
        cb(chroma_pitch * size.height / 2, 0xAB),
        cr(chroma_pitch * size.height / 2, 0xAB) {
    picture = {y.data(), cb.data(), cr.data(), y_pitch, chroma_pitch, size};
  }
};

// The planar picture is the NV12 picture with its chroma pairs pulled apart, whatever the
// scaling and however many bands convert it; padding bytes stay as they were.
TEST(I420Convert, SamePictureAsNv12InAnyNumberOfBands) {
  struct Case {
    std::uint32_t src_w, src_h;
    PixelSize size;
    unsigned bands;
  };
  const Case cases[] = {
      {64, 36, {64, 36}, 1},   // straight, one band
      {64, 36, {64, 36}, 4},   // straight, bands of uneven height (18 pairs / 4)
      {66, 38, {66, 38}, 3},   // a width that is no multiple of any vector
      {100, 60, {64, 36}, 4},  // scaled down
      {1920, 1080, {1280, 720}, 4},
      {40, 20, {40, 20}, 100},  // more bands than row pairs: one per pair
      {1920, 1080, {1920, 1080}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src_w << "x" << c.src_h << " -> " << c.size.width << "x"
                                    << c.size.height << " in " << c.bands);
    // Four bytes per pixel plus 12 of padding: a 64 pixel row takes 268 bytes, so a converter that
    // steps by width drifts off the rows.
    const std::size_t stride = c.src_w * 4 + 12;
    const std::vector<std::uint8_t> pixels = noise(c.src_w, c.src_h, stride, c.src_w + c.bands);
    const BgraPicture source{pixels.data(), c.src_w, c.src_h, stride};

    // The NV12 pitch equals the width, so the reference has no padding and is indexed by width
    // below.
    std::vector<std::uint8_t> nv12(nv12_bytes(c.size, c.size.width));
    ASSERT_TRUE(bgra_to_nv12(source, c.size, c.size.width, nv12));

    // Both pitches exceed the row they hold, 72 for 64 luma bytes and 36 for 32 chroma bytes,
    // which leaves padding to check.
    const std::size_t y_pitch = c.size.width + 8, chroma_pitch = c.size.width / 2 + 4;
    Planes planes(c.size, y_pitch, chroma_pitch);
    ASSERT_TRUE(bgra_to_i420(source, planes.picture, c.bands));

    for (std::uint32_t y = 0; y < c.size.height; ++y) {
      for (std::uint32_t x = 0; x < c.size.width; ++x) {
        ASSERT_EQ(planes.y[y * y_pitch + x], nv12[y * c.size.width + x]) << x << "," << y;
      }
      for (std::size_t x = c.size.width; x < y_pitch; ++x)
        ASSERT_EQ(planes.y[y * y_pitch + x], 0xAB);
    }
    // The chroma pairs follow the luma plane, at byte 2304 for 64 x 36.
    const std::uint8_t* uv = nv12.data() + static_cast<std::size_t>(c.size.width) * c.size.height;
    for (std::uint32_t y = 0; y < c.size.height / 2; ++y) {
      for (std::uint32_t x = 0; x < c.size.width / 2; ++x) {
        // Cb is the even byte of a pair and Cr the odd one: x = 3 reads bytes 6 and 7 of the row.
        ASSERT_EQ(planes.cb[y * chroma_pitch + x], uv[y * c.size.width + 2 * x]) << x << "," << y;
        ASSERT_EQ(planes.cr[y * chroma_pitch + x], uv[y * c.size.width + 2 * x + 1])
            << x << "," << y;
      }
      for (std::size_t x = c.size.width / 2; x < chroma_pitch; ++x) {
        ASSERT_EQ(planes.cb[y * chroma_pitch + x], 0xAB);
        ASSERT_EQ(planes.cr[y * chroma_pitch + x], 0xAB);
      }
    }
  }
}

// A pool's bands give the same picture as one pass, picture after picture on the same
// threads, also with more workers than row pairs.
TEST(I420Convert, BandWorkersGiveTheSamePictureEveryTime) {
  const PixelSize size{64, 36};
  for (unsigned count : {1u, 3u, 4u, 40u}) {
    SCOPED_TRACE(count);
    // Created outside the picture loop, so the same workers must take on three pictures in a row.
    BandWorkers workers(count);
    for (unsigned picture = 0; picture < 3; ++picture) {
      const std::size_t stride = 64 * 4;
      // The seed differs for each picture, 300 to 302 with three workers, so a result made from an
      // earlier source would not match.
      const std::vector<std::uint8_t> pixels = noise(64, 36, stride, 100 * count + picture);
      const BgraPicture source{pixels.data(), 64, 36, stride};
      // Pitches equal the row widths, so the vectors have no padding and can be compared whole.
      Planes once(size, 64, 32), pooled(size, 64, 32);
      ASSERT_TRUE(bgra_to_i420(source, once.picture, 1));
      ASSERT_TRUE(bgra_to_i420(source, pooled.picture, workers));
      EXPECT_EQ(pooled.y, once.y);
      EXPECT_EQ(pooled.cb, once.cb);
      EXPECT_EQ(pooled.cr, once.cr);
    }
  }
}

TEST(I420Convert, RefusesWhatDoesNotFit) {
  const std::vector<std::uint8_t> pixels(16 * 8 * 4, 0);
  const BgraPicture source{pixels.data(), 16, 8, 16 * 4};
  Planes planes({16, 8}, 16, 8);
  const I420Picture good = planes.picture;
  struct Case {
    const char* what;
    BgraPicture source;
    I420Picture out;
    std::uint32_t first, end;
  };
  // Each bad input is a copy of a good one with a single field changed, so a refusal can only come
  // from that field.
  I420Picture odd = good;
  odd.size = {15, 8};
  I420Picture narrow = good;
  narrow.chroma_pitch = 7;
  I420Picture no_plane = good;
  no_plane.cr = nullptr;
  BgraPicture short_stride = source;
  // 16 pixels need 64 bytes.
  short_stride.stride = 60;
  const Case cases[] = {
      {"odd width", source, odd, 0, 8},
      {"chroma pitch below width / 2", source, narrow, 0, 8},
      {"missing plane", source, no_plane, 0, 8},
      {"source stride below its width", short_stride, good, 0, 8},
      {"empty source", BgraPicture{}, good, 0, 8},
      {"odd first row", source, good, 1, 8},
      {"rows past the picture", source, good, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(bgra_to_i420_rows(c.source, c.out, c.first, c.end));
    // A refusal must come before the first write, so the fill is still there.
    for (std::uint8_t b : planes.y) ASSERT_EQ(b, 0xAB);
    for (std::uint8_t b : planes.cr) ASSERT_EQ(b, 0xAB);
  }
  EXPECT_FALSE(bgra_to_i420(source, odd, 2));
  // The end row is exclusive: rows 2 and 3 are converted, and row 2 starts at byte 2 * 16 = 32.
  EXPECT_TRUE(bgra_to_i420_rows(source, good, 2, 4));
  EXPECT_EQ(planes.y[2 * 16], 16);  // black
  EXPECT_EQ(planes.y[0], 0xAB);     // outside the rows asked for
}

}  // namespace
}  // namespace pellux::host::platform
