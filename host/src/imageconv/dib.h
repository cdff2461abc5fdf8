// The clipboard's CF_DIB block (a BITMAPINFOHEADER followed by the pixel rows) read into an
// RGBA image, and a PNG written as such a block.
//
// Reading accepts what applications put on the Windows clipboard in practice: 24- and
// 32-bit pixels, BI_RGB or BI_BITFIELDS, with the three masks after a 40-byte header
// skipped (the masks themselves are not applied: writers use the standard B, G, R order). Every
// size comes from outside the host, so each is checked, in 64 bits, against the block
// before a byte is read and against kMaxDibPixels before anything is allocated.
//
// Threads: the functions keep no state and may run on any thread at once. png_to_dib needs
// decode_png (png.h), which the Windows build does not provide yet.
#pragma once

#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "imageconv/image.h"
#include "imageconv/png.h"

namespace pellux::host::imageconv {

inline constexpr std::uint64_t kMaxDibPixels = 64000000;

// The size of the header that dib_to_rgba needs at least (biSize up to biCompression).
inline constexpr std::size_t kDibHeaderStart = 20;
// The BITMAPINFOHEADER that decoded_to_dib writes.
inline constexpr std::size_t kBitmapInfoHeaderSize = 40;

// The read rules for a CF_DIB block (header checks, stride, BI_BITFIELDS offset,
// bottom-up/top-down, 32-bit alpha rule, 24-bit). Nothing when the header is short or
// not one of the forms above, biWidth ≤ 0, biHeight = 0, width × |height| > kMaxDibPixels,
// or the block is shorter than its pixel data.
std::optional<RgbaImage> dib_to_rgba(proto::ByteView dib);

// The write rules on an already decoded image: a 40-byte BITMAPINFOHEADER (biHeight
// positive, 32 bits, BI_RGB, biSizeImage = width × height × 4) and bottom-up B, G, R, A
// rows; gray becomes (g, g, g), a missing alpha 255. Nothing when a side is 0, width ×
// height > kMaxDibPixels, a side does not fit the header's signed fields, or the pixels do
// not match the size.
std::optional<proto::Bytes> decoded_to_dib(const DecodedPng& image);

// The write rules: decode (gray, gray+alpha, RGB, RGBA accepted; 0 or > 64000000 pixels
// refused), 40-byte BITMAPINFOHEADER, bottom-up BGRA rows.
std::optional<proto::Bytes> png_to_dib(proto::ByteView png);

}  // namespace pellux::host::imageconv
