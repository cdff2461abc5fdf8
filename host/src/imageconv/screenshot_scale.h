// The pixel rule of screenshots: a desktop image of 32-bit B, G, R, X pixels becomes an
// opaque RGBA image, scaled down by integer box means when its longest side exceeds the
// caller's maximum.
//
// Scaling uses the factor f = max(W, H) / m (as a double, the same on both backends, so a
// given request gives the same picture on Windows and Linux); the output is round(W / f) ×
// round(H / f), each side at least 1, and output pixel (x, y) is the mean, rounded down, of
// source columns trunc(x f) .. min(W, trunc((x + 1) f)) and rows likewise, each box at
// least one pixel wide and high. Source pixels beyond the last box are left out.
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "imageconv/image.h"

namespace pellux::host::imageconv {

// A desktop image as the capture hands it over: `stride` bytes from one row to the next
// (at least width × 4), B G R X per pixel, top row first.
struct BgraView {
  std::span<const std::uint8_t> pixels;  // at least stride × (height − 1) + width × 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The output size for `max_size`: the source size when there is no maximum, it is 0, or
// it is not smaller than the longest side.
ImageSize screenshot_size(std::uint32_t width, std::uint32_t height,
                          std::optional<std::uint32_t> max_size);

// The opaque RGBA image for `max_size` (see above). Nothing when the view is empty or its
// bytes are fewer than its size and stride need.
std::optional<RgbaImage> screenshot_pixels(const BgraView& source,
                                           std::optional<std::uint32_t> max_size);

}  // namespace pellux::host::imageconv
