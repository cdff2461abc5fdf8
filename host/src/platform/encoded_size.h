// The encoded size E of a stream: the desktop size D scaled to fit the client's maximum,
// never enlarged, with even dimensions (4:2:0 video needs them).
//
// Both backends call this once, after they have learned D (Windows: the duplication's
// DXGI_OUTDUPL_DESC.ModeDesc; Linux: the RandR CRTC size), and report E as the stream's
// start. The scaler (the D3D11 video processor, libswscale) maps the whole of D onto the whole
// of E.
//
// Threads: a value type and a pure function.
#pragma once

#include <cstdint>

namespace pellux::host::platform {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// E from D = (w, h) and the maximum (mw, mh), in double precision:
//   s = min(mw / w, mh / h), where a ratio that is not a number (0 / 0) gives way to the
//   other one, then s = min(s, 1);
//   each side = w × s (resp. h × s) clamped to 0..4294967295, truncated, rounded down to an
//   even number, and 2 when that is below 3.
// The aspect ratio is kept up to the rounding. The computation is the same floating-point
// one on every build, so both backends agree to the pixel, including where the product
// lands a hair below a whole number (2736 × 1824 under 1920 × 1080 gives 1618 × 1080).
// A zero or negative maximum gives the smallest size, 2 × 2.
PixelSize compute_encoded_size(PixelSize desktop, std::int64_t max_width, std::int64_t max_height);

}  // namespace pellux::host::platform
