// PNG encoding and decoding for the cursor, the screenshots and the clipboard.
//
// Encoding always writes 8-bit RGBA without interlacing, the one form the clients are sure
// to read. Decoding normalises whatever the file holds (palette, 1..16 bits, tRNS
// transparency, interlacing) to 8 bits per channel in one of four layouts, and checks the
// size announced by the header against the caller's limit before any pixel memory exists,
// so a small file that claims a huge image costs nothing.
//
// Linux: libpng (png_posix.cpp). The Windows build does not provide these functions yet.
//
// Threads: the functions keep no state and may run on any thread at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "imageconv/image.h"

namespace pellux::host::imageconv {

// 8-bit RGBA, no interlace. Error: "PNG encode: {}" with the reason (a size that does not
// match the pixels, or libpng's message).
std::expected<proto::Bytes, std::string> encode_png(const RgbaImage& image);

enum class PngLayout { kGray, kGrayAlpha, kRgb, kRgba };

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PngLayout layout = PngLayout::kRgba;
  std::vector<std::uint8_t> pixels;  // 1..4 bytes per pixel per layout, top row first
};

// Bytes per pixel of a layout: 1, 2, 3 or 4.
constexpr std::uint32_t bytes_per_pixel(PngLayout layout) {
  switch (layout) {
    case PngLayout::kGray:
      return 1;
    case PngLayout::kGrayAlpha:
      return 2;
    case PngLayout::kRgb:
      return 3;
    case PngLayout::kRgba:
      return 4;
  }
  return 4;
}

// Nothing when the bytes are not a PNG, can't be decoded to 8 bits per channel in one of the
// four layouts, a side is 0, or width*height > max_pixels — checked from the header BEFORE
// the pixels are allocated (a 100000 x 100000 PNG must be refused without allocating).
// Sixteen-bit channels are reduced to their high byte; palette images become RGB (RGBA
// with a tRNS chunk), gray below 8 bits is scaled up.
std::optional<DecodedPng> decode_png(proto::ByteView png, std::uint64_t max_pixels);

// The BMP file the Linux clipboard serves for a PNG ("BM" file header of 14 bytes, then the
// CF_DIB block of png_to_dib: a 40-byte BITMAPINFOHEADER and 32-bit B, G, R, A rows from the
// bottom up), decoded by libpng straight into that one buffer. Byte for byte what
// bmp_file_from_dib(png_to_dib(png)) gives, without the decoded image and the DIB as two more
// full copies: a 64-megapixel image costs its 256 MB once. Nothing when png_to_dib would
// refuse the PNG (not a PNG, a side of 0, more than max_pixels).
std::optional<proto::Bytes> png_to_bmp_file(proto::ByteView png, std::uint64_t max_pixels);

}  // namespace pellux::host::imageconv
