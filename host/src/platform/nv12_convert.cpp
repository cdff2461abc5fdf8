#include "platform/nv12_convert.h"

#include <vector>

namespace pellux::host::platform {
namespace {

// BT.709 with nominal range in 16.16 fixed point: Y = 16 + 0.1826 R + 0.6142 G + 0.0620 B,
// Cb = 128 − 0.1006 R − 0.3386 G + 0.4392 B, Cr = 128 + 0.4392 R − 0.3989 G − 0.0403 B.
constexpr int kYr = 11967, kYg = 40252, kYb = 4063;
constexpr int kCbR = -6593, kCbG = -22191, kCbB = 28784;  // each row sums to 0: grey is 128
constexpr int kCrR = 28784, kCrG = -26143, kCrB = -2641;

std::uint8_t luma(int r, int g, int b) {
  return static_cast<std::uint8_t>(16 + ((kYr * r + kYg * g + kYb * b + 32768) >> 16));
}
std::uint8_t chroma(int a, int b, int c, int r, int g, int bl) {
  // The sum is within ±28784 × 255 for 8-bit inputs, so the result stays in 16..240; the
  // bias of 256 keeps the shift on a positive number (rounding, not flooring toward −∞).
  return static_cast<std::uint8_t>(128 + ((a * r + b * g + c * bl + 32768 + (256 << 16)) >> 16) -
                                   256);
}

// The source column (or row) whose area holds the centre of destination index i.
std::vector<std::uint32_t> nearest_map(std::uint32_t source, std::uint32_t destination) {
  std::vector<std::uint32_t> map(destination);
  for (std::uint32_t i = 0; i < destination; ++i) {
    const std::uint64_t centre = (2ULL * i + 1) * source / (2ULL * destination);
    map[i] = static_cast<std::uint32_t>(centre < source ? centre : source - 1);
  }
  return map;
}

}  // namespace

Yuv bt709_limited(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {luma(r, g, b), chroma(kCbR, kCbG, kCbB, r, g, b), chroma(kCrR, kCrG, kCrB, r, g, b)};
}

std::size_t nv12_bytes(PixelSize size, std::size_t pitch) {
  return pitch * (static_cast<std::size_t>(size.height) + size.height / 2);
}

bool bgra_to_nv12(const BgraPicture& source, PixelSize size, std::size_t pitch,
                  std::span<std::uint8_t> out) {
  if (source.pixels == nullptr || source.width == 0 || source.height == 0 ||
      source.stride < static_cast<std::size_t>(source.width) * 4) {
    return false;
  }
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
    std::uint8_t* uv = chroma_plane + (y / 2) * pitch;
    for (std::uint32_t x = 0; x < size.width; x += 2) {
      const std::uint8_t* p[4] = {top + columns[x] * 4, top + columns[x + 1] * 4,
                                  bottom + columns[x] * 4, bottom + columns[x + 1] * 4};
      int r = 0, g = 0, b = 0;
      for (const std::uint8_t* px : p) {
        b += px[0];
        g += px[1];
        r += px[2];
      }
      y0[x] = luma(p[0][2], p[0][1], p[0][0]);
      y0[x + 1] = luma(p[1][2], p[1][1], p[1][0]);
      y1[x] = luma(p[2][2], p[2][1], p[2][0]);
      y1[x + 1] = luma(p[3][2], p[3][1], p[3][0]);
      r = (r + 2) / 4;
      g = (g + 2) / 4;
      b = (b + 2) / 4;
      uv[x] = chroma(kCbR, kCbG, kCbB, r, g, b);
      uv[x + 1] = chroma(kCrR, kCrG, kCrB, r, g, b);
    }
  }
  return true;
}

}  // namespace pellux::host::platform
