/*
 * Converts between a clipboard DIB block and the module's pixel images. dib_to_rgba reads the
 * header at fixed offsets, proves that the pixel rows lie inside the block, then copies them into
 * top-first RGBA. decoded_to_dib goes the other way and writes a 40-byte header followed by
 * bottom-up BGRA rows. The small helpers build and split numbers byte by byte, so neither
 * alignment nor the host's byte order matters.
 */
#include "imageconv/dib.h"

#include <cstring>
#include <limits>

namespace pellux::host::imageconv {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
// The three DWORD colour masks that follow a 40-byte header with BI_BITFIELDS.
constexpr std::uint64_t kBitfieldMasks = 12;

std::uint32_t get_u32_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
std::int32_t get_i32_le(const std::uint8_t* p) { return static_cast<std::int32_t>(get_u32_le(p)); }
std::uint16_t get_u16_le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void put_u32_le(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
void put_u16_le(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::optional<RgbaImage> dib_to_rgba(proto::ByteView dib) {
  // The last field read below starts at offset 16 and is 4 bytes long, so 20 bytes cover all the
  // header reads.
  if (dib.size() < kDibHeaderStart) return std::nullopt;
  const std::uint32_t header_size = get_u32_le(dib.data());
  const std::int32_t width = get_i32_le(dib.data() + 4);
  const std::int32_t height = get_i32_le(dib.data() + 8);
  const std::uint16_t bits = get_u16_le(dib.data() + 14);
  const std::uint32_t compression = get_u32_le(dib.data() + 16);
  if (width <= 0 || height == 0 || (bits != 24 && bits != 32)) return std::nullopt;
  if (compression != kBiRgb && compression != kBiBitfields) return std::nullopt;
  // A header shorter than its own fixed fields can't be real; the pixels start after it.
  if (header_size < kDibHeaderStart) return std::nullopt;

  const std::uint64_t w = static_cast<std::uint64_t>(width);
  // |height| in 64 bits: -INT32_MIN does not fit 32.
  const std::uint64_t h = height > 0 ? static_cast<std::uint64_t>(height)
                                     : static_cast<std::uint64_t>(-std::int64_t{height});
  // Both sides are at most 2^31, so the product can't wrap. Once it is within the limit, the byte
  // counts computed below can't wrap either.
  if (w * h > kMaxDibPixels) return std::nullopt;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (15 + 3) / 4
  // * 4 = 16. At 32 bits the padding is 0.
  const std::uint64_t stride = (w * bits / 8 + 3) / 4 * 4;
  std::uint64_t start = header_size;
  // Only the 40-byte header has its masks behind it; the longer V4 and V5 headers hold them inside
  // header_size, so adding 12 there would shift the image.
  if (compression == kBiBitfields && header_size == kBitmapInfoHeaderSize) start += kBitfieldMasks;
  // The order of the two tests matters: start > dib.size() has to be ruled out first, or the
  // subtraction would wrap to a huge value and let a short block pass.
  if (start > dib.size() || stride * h > dib.size() - start) return std::nullopt;

  RgbaImage image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.pixels.resize(static_cast<std::size_t>(w * h * 4));
  const bool bottom_up = height > 0;
  const std::size_t bytes_per_pixel = bits / 8;
  bool any_alpha = false;
  for (std::uint64_t y = 0; y < h; ++y) {
    // For a bottom-up block of 3 rows, output row 0 reads stored row 2; a top-down block is read
    // in its own order.
    const std::uint64_t source_row = bottom_up ? h - 1 - y : y;
    const std::uint8_t* in = dib.data() + start + source_row * stride;
    std::uint8_t* out = image.pixels.data() + y * w * 4;
    for (std::uint64_t x = 0; x < w; ++x, in += bytes_per_pixel, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      if (bits == 32) {
        out[3] = in[3];
        any_alpha = any_alpha || in[3] != 0;
      } else {
        out[3] = 255;
      }
    }
  }
  // Most programs leave the fourth byte of a 32-bit DIB at 0 and mean an opaque image.
  if (bits == 32 && !any_alpha) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  }
  return image;
}

std::optional<proto::Bytes> decoded_to_dib(const DecodedPng& image) {
  const std::uint64_t w = image.width;
  const std::uint64_t h = image.height;
  if (w == 0 || h == 0 || w * h > kMaxDibPixels) return std::nullopt;
  constexpr auto kMaxSide = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (w > kMaxSide || h > kMaxSide) return std::nullopt;
  const std::uint32_t in_bpp = bytes_per_pixel(image.layout);
  // The size must match exactly because the loop steps through packed rows of w * in_bpp bytes,
  // with no padding between them.
  if (image.pixels.size() != w * h * in_bpp) return std::nullopt;

  // At the limit of 64000000 pixels this is 256000000, so it fits the header's 32-bit size field.
  const std::uint64_t image_bytes = w * h * 4;
  // The zero fill also serves the header fields from offset 24 on, which are not written below.
  proto::Bytes dib(kBitmapInfoHeaderSize + static_cast<std::size_t>(image_bytes), 0);
  std::uint8_t* header = dib.data();
  put_u32_le(header, kBitmapInfoHeaderSize);
  put_u32_le(header + 4, static_cast<std::uint32_t>(w));
  put_u32_le(header + 8, static_cast<std::uint32_t>(h));  // positive: bottom-up rows
  put_u16_le(header + 12, 1);
  put_u16_le(header + 14, 32);
  put_u32_le(header + 16, kBiRgb);
  put_u32_le(header + 20, static_cast<std::uint32_t>(image_bytes));

  std::uint8_t* out = dib.data() + kBitmapInfoHeaderSize;
  for (std::uint64_t row = 0; row < h; ++row) {
    const std::uint8_t* in = image.pixels.data() + (h - 1 - row) * w * in_bpp;
    for (std::uint64_t x = 0; x < w; ++x, in += in_bpp, out += 4) {
      switch (image.layout) {
        case PngLayout::kGray:
          out[0] = out[1] = out[2] = in[0];
          out[3] = 255;
          break;
        case PngLayout::kGrayAlpha:
          out[0] = out[1] = out[2] = in[0];
          out[3] = in[1];
          break;
        case PngLayout::kRgb:
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
          out[3] = 255;
          break;
        case PngLayout::kRgba:
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
          out[3] = in[3];
          break;
      }
    }
  }
  return dib;
}

}  // namespace pellux::host::imageconv
