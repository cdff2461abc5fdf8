#include "platform/i420_convert.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace pellux::host::platform {
namespace {

// The coefficients of nv12_convert.cpp (BT.709, nominal range, 16.16 fixed point).
constexpr int kYr = 11967, kYg = 40252, kYb = 4063;
constexpr int kCbR = -6593, kCbG = -22191, kCbB = 28784;
constexpr int kCrR = 28784, kCrG = -26143, kCrB = -2641;

inline std::uint8_t luma(int r, int g, int b) {
  return static_cast<std::uint8_t>(16 + ((kYr * r + kYg * g + kYb * b + 32768) >> 16));
}
inline std::uint8_t chroma(int a, int b, int c, int r, int g, int bl) {
  return static_cast<std::uint8_t>(128 + ((a * r + b * g + c * bl + 32768 + (256 << 16)) >> 16) -
                                   256);
}

std::vector<std::uint32_t> nearest_map(std::uint32_t source, std::uint32_t destination) {
  std::vector<std::uint32_t> map(destination);
  for (std::uint32_t i = 0; i < destination; ++i) {
    const std::uint64_t centre = (2ULL * i + 1) * source / (2ULL * destination);
    map[i] = static_cast<std::uint32_t>(centre < source ? centre : source - 1);
  }
  return map;
}

bool fits(const BgraPicture& source, const I420Picture& out) {
  if (source.pixels == nullptr || source.width == 0 || source.height == 0 ||
      source.stride < static_cast<std::size_t>(source.width) * 4) {
    return false;
  }
  const PixelSize size = out.size;
  return out.y != nullptr && out.cb != nullptr && out.cr != nullptr && size.width != 0 &&
         size.height != 0 && size.width % 2 == 0 && size.height % 2 == 0 &&
         out.y_pitch >= size.width && out.chroma_pitch >= size.width / 2;
}

// Two source rows at the destination's width, no scaling: straight runs of pixels.
void convert_pair_straight(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom,
                           std::uint32_t width, std::uint8_t* __restrict y0,
                           std::uint8_t* __restrict y1, std::uint8_t* __restrict cb,
                           std::uint8_t* __restrict cr) {
  for (std::uint32_t x = 0; x < width; ++x) {
    y0[x] = luma(top[4 * x + 2], top[4 * x + 1], top[4 * x]);
    y1[x] = luma(bottom[4 * x + 2], bottom[4 * x + 1], bottom[4 * x]);
  }
  for (std::uint32_t x = 0; x < width / 2; ++x) {
    const std::uint8_t* a = top + 8 * x;
    const std::uint8_t* c = bottom + 8 * x;
    const int b = (a[0] + a[4] + c[0] + c[4] + 2) / 4;
    const int g = (a[1] + a[5] + c[1] + c[5] + 2) / 4;
    const int r = (a[2] + a[6] + c[2] + c[6] + 2) / 4;
    cb[x] = chroma(kCbR, kCbG, kCbB, r, g, b);
    cr[x] = chroma(kCrR, kCrG, kCrB, r, g, b);
  }
}

void convert_pair_scaled(const std::uint8_t* top, const std::uint8_t* bottom,
                         const std::vector<std::uint32_t>& columns, std::uint8_t* y0,
                         std::uint8_t* y1, std::uint8_t* cb, std::uint8_t* cr) {
  const std::uint32_t width = static_cast<std::uint32_t>(columns.size());
  for (std::uint32_t x = 0; x < width; x += 2) {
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
    cb[x / 2] = chroma(kCbR, kCbG, kCbB, r, g, b);
    cr[x / 2] = chroma(kCrR, kCrG, kCrB, r, g, b);
  }
}

void convert_rows(const BgraPicture& source, const I420Picture& out, std::uint32_t first_row,
                  std::uint32_t end_row) {
  const PixelSize size = out.size;
  const bool straight = source.width == size.width && source.height == size.height;
  const std::vector<std::uint32_t> columns =
      straight ? std::vector<std::uint32_t>() : nearest_map(source.width, size.width);
  const std::vector<std::uint32_t> rows = nearest_map(source.height, size.height);
  for (std::uint32_t y = first_row; y < end_row; y += 2) {
    const std::uint8_t* top = source.pixels + rows[y] * source.stride;
    const std::uint8_t* bottom = source.pixels + rows[y + 1] * source.stride;
    std::uint8_t* y0 = out.y + y * out.y_pitch;
    std::uint8_t* y1 = y0 + out.y_pitch;
    std::uint8_t* cb = out.cb + (y / 2) * out.chroma_pitch;
    std::uint8_t* cr = out.cr + (y / 2) * out.chroma_pitch;
    if (straight) {
      convert_pair_straight(top, bottom, size.width, y0, y1, cb, cr);
    } else {
      convert_pair_scaled(top, bottom, columns, y0, y1, cb, cr);
    }
  }
}

}  // namespace

bool bgra_to_i420_rows(const BgraPicture& source, const I420Picture& out, std::uint32_t first_row,
                       std::uint32_t end_row) {
  if (!fits(source, out) || first_row % 2 != 0 || end_row % 2 != 0 || first_row > end_row ||
      end_row > out.size.height) {
    return false;
  }
  convert_rows(source, out, first_row, end_row);
  return true;
}

bool bgra_to_i420(const BgraPicture& source, const I420Picture& out, unsigned bands) {
  if (!fits(source, out)) return false;
  const std::uint32_t pairs = out.size.height / 2;
  const std::uint32_t count = std::clamp<std::uint32_t>(bands, 1, pairs);
  std::vector<std::thread> workers;
  workers.reserve(count - 1);
  std::uint32_t first = 0;
  for (std::uint32_t band = 0; band < count; ++band) {
    // Band b covers row pairs [b × pairs / count, (b + 1) × pairs / count).
    const std::uint32_t end = static_cast<std::uint32_t>(
                                  (static_cast<std::uint64_t>(band) + 1) * pairs / count) *
                              2;
    if (band + 1 == count) {
      convert_rows(source, out, first, end);  // the last band on the calling thread
    } else {
      try {
        workers.emplace_back(
            [&source, &out, first, end] { convert_rows(source, out, first, end); });
      } catch (const std::system_error&) {
        convert_rows(source, out, first, end);  // no thread to be had: this band here
      }
    }
    first = end;
  }
  for (std::thread& worker : workers) worker.join();
  return true;
}

}  // namespace pellux::host::platform
