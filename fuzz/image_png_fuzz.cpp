// Feeds arbitrary bytes to the PNG decoder the clipboard uses for a client's image, and to
// the DIB writer behind it, and checks what comes out: a decoded image is never larger
// than the limit it was given, its pixel buffer holds exactly width × height pixels of its
// layout, and a DIB block is the 40-byte header plus 4 bytes per pixel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imageconv/dib.h"
#include "imageconv/png.h"

using namespace pellux::host::imageconv;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Small enough that a fuzzer's run never needs much memory; the rule is the same at the
// clipboard's 64,000,000.
constexpr std::uint64_t kMaxPixels = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pellux::proto::ByteView png(data, size);
  const auto decoded = decode_png(png, kMaxPixels);
  if (!decoded) return 0;
  const std::uint64_t pixels = std::uint64_t{decoded->width} * decoded->height;
  check(decoded->width > 0 && decoded->height > 0 && pixels <= kMaxPixels);
  check(decoded->pixels.size() == pixels * bytes_per_pixel(decoded->layout));
  const auto dib = decoded_to_dib(*decoded);
  check(dib.has_value());
  check(dib->size() == kBitmapInfoHeaderSize + pixels * 4);
  return 0;
}
