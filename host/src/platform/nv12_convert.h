// BGRA to NV12 on the processor, for the capture paths that have no video processor: the
// GDI fallback (BitBlt gives a BGRA DIB in system memory) feeds the encoder this picture.
// The duplication path converts on the graphics processor instead (ID3D11VideoContext).
//
// The picture is what the video processor writes there: BT.709 matrix, nominal range
// (Y 16..235, Cb/Cr 16..240), 4:2:0 with each chroma sample the average of its 2 × 2 luma
// positions. Scaling to the encoded size samples the nearest source pixel (the pixel whose
// area holds the destination pixel's centre): the encoded size is never larger than the
// desktop (encoded_size.h), and a desktop's hard edges stay sharp.
//
// NV12 layout: `height` rows of `width` luma bytes, then height / 2 rows of width / 2
// interleaved Cb, Cr pairs; both planes with the given row pitch (at least width).
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/encoded_size.h"

namespace pellux::host::platform {

struct BgraPicture {
  const std::uint8_t* pixels = nullptr;  // top row first, B, G, R, A per pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
};

struct Yuv {
  std::uint8_t y = 0;
  std::uint8_t cb = 0;
  std::uint8_t cr = 0;
  bool operator==(const Yuv&) const = default;
};

// One pixel: white → (235, 128, 128), black → (16, 128, 128), red → (63, 102, 240).
Yuv bt709_limited(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The bytes an NV12 picture of `size` takes with `pitch` (height × 3 / 2 rows).
std::size_t nv12_bytes(PixelSize size, std::size_t pitch);

// Converts `source` into `out`, an NV12 picture of `size` (even sides) with row pitch
// `pitch`. False, with `out` untouched, when the sizes don't fit: an empty source, an odd
// or zero size, a pitch below the width, or `out` shorter than nv12_bytes(size, pitch).
bool bgra_to_nv12(const BgraPicture& source, PixelSize size, std::size_t pitch,
                  std::span<std::uint8_t> out);

}  // namespace pellux::host::platform
