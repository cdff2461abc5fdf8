// The image value that the conversions of this module pass around: 8-bit straight
// (not premultiplied) RGBA, rows from the top.
//
// Threads: a plain value.
#pragma once

#include <cstdint>
#include <vector>

namespace pellux::host::imageconv {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width*height*4 bytes, R G B A, top row first
  bool operator==(const RgbaImage&) const = default;
};

}  // namespace pellux::host::imageconv
