// Feeds arbitrary bytes to the reader of CF_DIB blocks (and of the DIB inside an image/bmp
// file from another program) and checks that an image it accepts has the size its header
// claimed within the pixel limit and exactly 4 bytes per pixel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imageconv/dib.h"

using namespace pellux::host::imageconv;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = dib_to_rgba(pellux::proto::ByteView(data, size));
  if (!image) return 0;
  const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
  check(image->width > 0 && image->height > 0 && pixels <= kMaxDibPixels);
  check(image->pixels.size() == pixels * 4);
  // The block held at least the header and every row it claims.
  check(size >= 20 + pixels * 3);
  return 0;
}
