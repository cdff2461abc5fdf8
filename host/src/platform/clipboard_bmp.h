// The BMP file form of a clipboard bitmap: X11 applications exchange bitmaps as the target
// "image/bmp", a BMP file, which is the 14-byte BITMAPFILEHEADER in front of the same DIB
// block (BITMAPINFOHEADER, optional colour masks or palette, pixel rows) that Windows keeps
// as CF_DIB. These rules move between the two so that both backends share one set of DIB
// rules (imageconv/dib.h).
//
// BITMAPFILEHEADER: "BM", bfSize (u32, the file's length), two reserved u16, bfOffBits (u32,
// where the pixel rows start in the file); all little-endian.
//
// Threads: pure functions over plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace pellux::host::platform {

inline constexpr std::size_t kBmpFileHeaderSize = 14;

// The DIB block of a BMP file, laid out as the CF_DIB read rules expect: the header, the
// three colour masks when the compression is BI_BITFIELDS with a 40-byte header, then the
// pixel rows from bfOffBits (a palette or gap in between is left out). Nothing when the
// file does not start with "BM", is too short for its info header, or bfOffBits points
// before the end of the header and masks or past the end of the file.
std::optional<proto::Bytes> bmp_file_to_dib(proto::ByteView file);

// A BMP file of the DIB block: the file header (bfSize = 14 + the block's length, bfOffBits
// = 14 + header + masks + palette) in front of the block unchanged. Nothing when the block
// is shorter than its header says or the file would not fit bfSize.
std::optional<proto::Bytes> bmp_file_from_dib(proto::ByteView dib);

}  // namespace pellux::host::platform
