// Kept apart from dib.cpp: this is the one conversion that needs the PNG decoder, so a
// program that only reads DIBs links without a PNG codec.
#include "imageconv/dib.h"

namespace pellux::host::imageconv {

std::optional<proto::Bytes> png_to_dib(proto::ByteView png) {
  auto decoded = decode_png(png, kMaxDibPixels);
  if (!decoded) return std::nullopt;
  return decoded_to_dib(*decoded);
}

}  // namespace pellux::host::imageconv
