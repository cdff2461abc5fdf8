/*
 * Turns raw pointer bitmaps into straight RGBA images. The converters share one path: count the
 * pixels in 64 bits, refuse a buffer too short for them, size the output with blank, then fill it
 * pixel by pixel in the order of the input. No state is kept between calls.
 */
#include "imageconv/cursor_pixels.h"

#include <algorithm>

namespace pellux::host::imageconv {
namespace {

// In 64 bits, so that a size from outside can't wrap before it is compared with a buffer.
std::uint64_t pixel_count(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height;
}

RgbaImage blank(std::uint32_t width, std::uint32_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(pixel_count(width, height) * 4));
  return image;
}

}  // namespace

std::optional<RgbaImage> monochrome_cursor(proto::ByteView mask, std::uint32_t width,
                                           std::uint32_t height) {
  const std::uint64_t n = pixel_count(width, height);
  // Dividing the buffer size avoids multiplying n by 8, which can wrap 64 bits when both sides are
  // near 2^32. A 32 x 32 pointer has n = 1024 and needs 8192 bytes.
  if (mask.size() / 8 < n) return std::nullopt;  // two halves of 4-byte pixels
  RgbaImage image = blank(width, height);
  const std::uint8_t* and_mask = mask.data();
  const std::uint8_t* xor_mask = mask.data() + n * 4;
  for (std::uint64_t i = 0; i < n; ++i) {
    const bool a = and_mask[i * 4] != 0;
    const bool x = xor_mask[i * 4] != 0;
    std::uint8_t* o = image.pixels.data() + i * 4;
    const std::uint8_t value = (!a && x) ? 255 : 0;
    o[0] = o[1] = o[2] = value;
    o[3] = !a ? 255 : (x ? kInvertAlpha : 0);
  }
  return image;
}

std::optional<RgbaImage> color_cursor(proto::ByteView bgra, std::uint32_t width,
                                      std::uint32_t height, std::optional<proto::ByteView> mask) {
  const std::uint64_t n = pixel_count(width, height);
  if (bgra.size() / 4 < n) return std::nullopt;
  RgbaImage image = blank(width, height);
  bool any_alpha = false;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint8_t* in = bgra.data() + i * 4;
    std::uint8_t* o = image.pixels.data() + i * 4;
    o[0] = in[2];
    o[1] = in[1];
    o[2] = in[0];
    o[3] = in[3];
    any_alpha = any_alpha || in[3] != 0;
  }
  if (any_alpha) return image;
  const bool mask_readable = mask && mask->size() / 4 >= n;
  for (std::uint64_t i = 0; i < n; ++i) {
    image.pixels[i * 4 + 3] = (!mask_readable || (*mask)[i * 4] == 0) ? 255 : 0;
  }
  return image;
}

std::optional<RgbaImage> premultiplied_argb_cursor(std::span<const std::uint32_t> argb,
                                                   std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = pixel_count(width, height);
  if (argb.size() < n) return std::nullopt;
  RgbaImage image = blank(width, height);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint32_t v = argb[i];
    const std::uint32_t a = v >> 24;
    std::uint8_t* o = image.pixels.data() + i * 4;
    o[3] = static_cast<std::uint8_t>(a);
    // Fully transparent pixels are handled apart because the division below would be by zero.
    if (a == 0) {
      o[0] = o[1] = o[2] = 0;
      continue;
    }
    // c = 0, 1, 2 shifts by 16, 8 and 0, which picks R, G and B.
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t premultiplied = (v >> (16 - 8 * c)) & 0xff;
      // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. Without
      // the limit, 200 at alpha 100 would give 510 and be cut to 254 by the cast.
      o[c] = static_cast<std::uint8_t>(
          std::min<std::uint32_t>(255, (premultiplied * 255 + a / 2) / a));
    }
  }
  return image;
}

}  // namespace pellux::host::imageconv
