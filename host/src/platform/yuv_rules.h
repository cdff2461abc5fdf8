// The BGRA → Y'CbCr arithmetic shared by the NV12 and I420 conversions: BT.709 with nominal
// range in 16.16 fixed point, nearest-pixel scaling maps and the 2 × 2 block of 4:2:0.
// Y = 16 + 0.1826 R + 0.6142 G + 0.0620 B, Cb = 128 − 0.1006 R − 0.3386 G + 0.4392 B,
// Cr = 128 + 0.4392 R − 0.3989 G − 0.0403 B.
#pragma once

#include <cstdint>
#include <vector>

namespace pellux::host::platform::yuv {

inline constexpr int kYr = 11967, kYg = 40252, kYb = 4063;
inline constexpr int kCbR = -6593, kCbG = -22191, kCbB = 28784;  // each row sums to 0: grey is 128
inline constexpr int kCrR = 28784, kCrG = -26143, kCrB = -2641;

inline std::uint8_t luma(int r, int g, int b) {
  return static_cast<std::uint8_t>(16 + ((kYr * r + kYg * g + kYb * b + 32768) >> 16));
}
inline std::uint8_t chroma(int a, int b, int c, int r, int g, int bl) {
  // The sum is within ±28784 × 255 for 8-bit inputs, so the result stays in 16..240; the
  // bias of 256 keeps the shift on a positive number (rounding, not flooring toward −∞).
  return static_cast<std::uint8_t>(128 + ((a * r + b * g + c * bl + 32768 + (256 << 16)) >> 16) -
                                   256);
}

// The source column (or row) whose area holds the centre of destination index i.
inline std::vector<std::uint32_t> nearest_map(std::uint32_t source, std::uint32_t destination) {
  std::vector<std::uint32_t> map(destination);
  for (std::uint32_t i = 0; i < destination; ++i) {
    const std::uint64_t centre = (2ULL * i + 1) * source / (2ULL * destination);
    map[i] = static_cast<std::uint32_t>(centre < source ? centre : source - 1);
  }
  return map;
}

// One 2 × 2 block of BGRA pixels (top left, top right, bottom left, bottom right): four
// luma samples into y0[0], y0[1], y1[0], y1[1], and the chroma of their average.
inline void block_2x2(const std::uint8_t* const (&p)[4], std::uint8_t* y0, std::uint8_t* y1,
                      std::uint8_t& cb, std::uint8_t& cr) {
  int r = 0, g = 0, b = 0;
  for (const std::uint8_t* px : p) {
    b += px[0];
    g += px[1];
    r += px[2];
  }
  y0[0] = luma(p[0][2], p[0][1], p[0][0]);
  y0[1] = luma(p[1][2], p[1][1], p[1][0]);
  y1[0] = luma(p[2][2], p[2][1], p[2][0]);
  y1[1] = luma(p[3][2], p[3][1], p[3][0]);
  r = (r + 2) / 4;
  g = (g + 2) / 4;
  b = (b + 2) / 4;
  cb = chroma(kCbR, kCbG, kCbB, r, g, b);
  cr = chroma(kCrR, kCrG, kCrB, r, g, b);
}

}  // namespace pellux::host::platform::yuv
