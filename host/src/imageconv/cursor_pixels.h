// The pixel rules of pointer shapes: the two kinds of bitmap a system hands out for a
// pointer (a monochrome AND/XOR mask, or colour pixels with or without alpha) and X11's
// premultiplied ARGB, each turned into the straight RGBA image the client draws.
//
// A client draws the pointer over its video with ordinary alpha blending, so what the
// system does by inverting the screen (AND 1, XOR 1) is shown as translucent black: the
// I-beam over a dark page stays visible, if not inverted.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "imageconv/image.h"

namespace pellux::host::imageconv {

// Alpha given to the screen-inverting pixels of a monochrome pointer.
inline constexpr std::uint8_t kInvertAlpha = 200;

// A monochrome pointer of `width` × `height`: `mask` holds 32-bit pixels, `width` per line,
// 2 × `height` lines, the AND mask above the XOR mask; a pixel is set when its first byte
// is non-zero. AND 0 XOR 0 → opaque black, AND 0 XOR 1 → opaque white, AND 1 XOR 0 →
// transparent, AND 1 XOR 1 → (0, 0, 0, kInvertAlpha). Nothing when the mask is shorter.
std::optional<RgbaImage> monochrome_cursor(proto::ByteView mask, std::uint32_t width,
                                           std::uint32_t height);

// A colour pointer from 32-bit B, G, R, A pixels (`width` per line, `height` lines). When
// any alpha byte is non-zero the pixels keep their alpha. Otherwise the alpha comes from
// `mask` (32-bit pixels, `width` × `height`): 255 where a mask pixel's first byte is 0,
// else 0; without a readable mask (none, or too short) every pixel is opaque. Nothing when
// the colour pixels are fewer than the size needs.
std::optional<RgbaImage> color_cursor(proto::ByteView bgra, std::uint32_t width,
                                      std::uint32_t height, std::optional<proto::ByteView> mask);

// X11's cursor image (XFixes GetCursorImage): one 32-bit value per pixel, 0xAARRGGBB with
// the colour premultiplied by alpha. Each becomes straight RGBA, rounded to the nearest
// value; a colour above its alpha (not valid premultiplied data) is clipped to 255. Nothing
// when there are fewer values than the size needs.
std::optional<RgbaImage> premultiplied_argb_cursor(std::span<const std::uint32_t> argb,
                                                   std::uint32_t width, std::uint32_t height);

}  // namespace pellux::host::imageconv
