/*
 * Scales and converts a BGRA picture in one pass over 2 × 2 blocks of the destination. Two index
 * maps, built once per call, give the source column and row for each destination position, so the
 * inner loop only looks up four pixels and writes four luma bytes and one chroma pair.
 */
#include "platform/nv12_convert.h"

#include <vector>

#include "platform/yuv_rules.h"

namespace pellux::host::platform {

using namespace yuv;

Yuv bt709_limited(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {luma(r, g, b), chroma(kCbR, kCbG, kCbB, r, g, b), chroma(kCrR, kCrG, kCrB, r, g, b)};
}

std::size_t nv12_bytes(PixelSize size, std::size_t pitch) {
  // Height 1080 with pitch 2048 gives 2048 × (1080 + 540) = 3317760 bytes.
  return pitch * (static_cast<std::size_t>(size.height) + size.height / 2);
}

bool bgra_to_nv12(const BgraPicture& source, PixelSize size, std::size_t pitch,
                  std::span<std::uint8_t> out) {
  if (source.pixels == nullptr || source.width == 0 || source.height == 0 ||
      source.stride < static_cast<std::size_t>(source.width) * 4) {
    return false;
  }
  // Even sides keep the y + 1 and x + 1 look-ups below inside the maps.
  if (size.width == 0 || size.height == 0 || size.width % 2 != 0 || size.height % 2 != 0 ||
      pitch < size.width || out.size() < nv12_bytes(size, pitch)) {
    return false;
  }
  const std::vector<std::uint32_t> columns = nearest_map(source.width, size.width);
  const std::vector<std::uint32_t> rows = nearest_map(source.height, size.height);
  std::uint8_t* const luma_plane = out.data();
  std::uint8_t* const chroma_plane = out.data() + pitch * size.height;
  for (std::uint32_t y = 0; y < size.height; y += 2) {
    const std::uint8_t* top = source.pixels + rows[y] * source.stride;
    const std::uint8_t* bottom = source.pixels + rows[y + 1] * source.stride;
    std::uint8_t* y0 = luma_plane + y * pitch;
    std::uint8_t* y1 = y0 + pitch;
    // Luma rows 4 and 5 share chroma row 2.
    std::uint8_t* uv = chroma_plane + (y / 2) * pitch;
    for (std::uint32_t x = 0; x < size.width; x += 2) {
      const std::uint8_t* p[4] = {top + columns[x] * 4, top + columns[x + 1] * 4,
                                  bottom + columns[x] * 4, bottom + columns[x + 1] * 4};
      // As x is even, it is also the byte offset of the block's chroma pair: x = 6 is pair 3, at
      // bytes 6 and 7.
      block_2x2(p, y0 + x, y1 + x, uv[x], uv[x + 1]);
    }
  }
  return true;
}

}  // namespace pellux::host::platform
