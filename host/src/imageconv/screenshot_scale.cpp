/*
 * Turns a checked B, G, R, X view into opaque RGBA, by a plain channel swap or by averaging boxes
 * of source pixels. The output size and the pixels come from the same test and the same factor, so
 * the two public functions agree on the dimensions. When scaling, the factor gives the output
 * sides and then one list of spans for columns and one for rows. Each output row first adds its
 * source rows into per-column sums, then adds those sums across each column span.
 */
#include "imageconv/screenshot_scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pellux::host::imageconv {
namespace {

// Testing for 0 here keeps factor() from dividing by it, and the strict comparison means the
// factor is above 1 whenever it is computed.
bool scales(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> max_size) {
  return max_size && *max_size != 0 && *max_size < std::max(width, height);
}

double factor(std::uint32_t width, std::uint32_t height, std::uint32_t max_size) {
  return static_cast<double>(std::max(width, height)) / max_size;
}

// A thin side can round to 0, hence the floor of 1: 1000 × 2 with a maximum of 100 gives f = 10,
// and 2 / 10 rounds to 0.
std::uint32_t scaled_side(std::uint32_t side, double f) {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::llround(side / f)));
}

// The source range [begin, end) of output index i along a side of `side` pixels.
struct Span {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

std::vector<Span> boxes(std::uint32_t out_side, std::uint32_t side, double f) {
  std::vector<Span> spans(out_side);
  for (std::uint32_t i = 0; i < out_side; ++i) {
    auto begin = static_cast<std::uint32_t>(std::trunc(i * f));
    // Keeps begin + 1 within the side; `side` must be at least 1, or the subtraction wraps.
    begin = std::min(begin, side - 1);
    // The last box can pass the edge: a side of 8 with f = 3 has 3 outputs, and the last would be
    // [6, 9), cut to [6, 8).
    auto end = std::min<std::uint64_t>(side, static_cast<std::uint64_t>(std::trunc((i + 1) * f)));
    spans[i] = {begin, std::max(begin + 1, static_cast<std::uint32_t>(end))};
  }
  return spans;
}

}  // namespace

ImageSize screenshot_size(std::uint32_t width, std::uint32_t height,
                          std::optional<std::uint32_t> max_size) {
  if (!scales(width, height, max_size)) return {width, height};
  const double f = factor(width, height, *max_size);
  return {scaled_side(width, f), scaled_side(height, f)};
}

std::optional<RgbaImage> screenshot_pixels(const BgraView& source,
                                           std::optional<std::uint32_t> max_size) {
  const std::uint64_t row_bytes = std::uint64_t{source.width} * 4;
  // The last row needs only its pixels, not a full stride. The zero tests come first so that
  // height − 1 cannot wrap.
  if (source.width == 0 || source.height == 0 || source.stride < row_bytes ||
      source.pixels.size() < source.stride * (std::uint64_t{source.height} - 1) + row_bytes) {
    return std::nullopt;
  }
  const ImageSize size = screenshot_size(source.width, source.height, max_size);
  RgbaImage out;
  out.width = size.width;
  out.height = size.height;
  out.pixels.resize(std::size_t{size.width} * size.height * 4);
  std::uint8_t* o = out.pixels.data();

  if (!scales(source.width, source.height, max_size)) {
    for (std::uint32_t y = 0; y < source.height; ++y) {
      const std::uint8_t* in = source.pixels.data() + y * source.stride;
      for (std::uint32_t x = 0; x < source.width; ++x, in += 4, o += 4) {
        o[0] = in[2];
        o[1] = in[1];
        o[2] = in[0];
        o[3] = 255;
      }
    }
    return out;
  }

  const double f = factor(source.width, source.height, *max_size);
  const std::vector<Span> columns = boxes(size.width, source.width, f);
  const std::vector<Span> rows = boxes(size.height, source.height, f);
  // One output row at a time: the column sums of its box rows, then each box's total.
  std::vector<std::uint64_t> sums(std::size_t{source.width} * 3);
  for (const Span& row : rows) {
    // The sums belong to one output row; without the reset the earlier box rows would be counted
    // again.
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t y = row.begin; y < row.end; ++y) {
      const std::uint8_t* in = source.pixels.data() + y * source.stride;
      std::uint64_t* s = sums.data();
      for (std::uint32_t x = 0; x < source.width; ++x, in += 4, s += 3) {
        s[0] += in[2];
        s[1] += in[1];
        s[2] += in[0];
      }
    }
    const std::uint64_t box_rows = row.end - row.begin;
    for (const Span& column : columns) {
      std::uint64_t r = 0, g = 0, b = 0;
      for (std::uint32_t x = column.begin; x < column.end; ++x) {
        r += sums[x * 3];
        g += sums[x * 3 + 1];
        b += sums[x * 3 + 2];
      }
      // At least 1, since no span is empty. The divisions below drop the remainder: a sum of 7
      // over 4 pixels gives 1.
      const std::uint64_t count = box_rows * (column.end - column.begin);
      o[0] = static_cast<std::uint8_t>(r / count);
      o[1] = static_cast<std::uint8_t>(g / count);
      o[2] = static_cast<std::uint8_t>(b / count);
      o[3] = 255;
      o += 4;
    }
  }
  return out;
}

}  // namespace pellux::host::imageconv
