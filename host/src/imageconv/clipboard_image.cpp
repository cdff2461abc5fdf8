/*
 * Picks which clipboard form becomes the PNG bytes handed out: a PNG block is copied as it is when
 * it passes the signature and size tests, otherwise the bitmap block goes through dib_to_rgba and
 * encode_png.
 */
#include "imageconv/clipboard_image.h"

#include "imageconv/dib.h"
#include "imageconv/png.h"

namespace pellux::host::imageconv {

bool has_png_signature(proto::ByteView data) {
  return data.size() > 3 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G';
}

std::optional<proto::Bytes> clipboard_png(proto::ByteView data) {
  if (!has_png_signature(data) || data.size() > kMaxClipboardPng) return std::nullopt;
  return proto::Bytes(data.begin(), data.end());
}

std::optional<proto::Bytes> clipboard_png_from_dib(proto::ByteView dib) {
  const auto rgba = dib_to_rgba(dib);
  if (!rgba) return std::nullopt;
  auto png = encode_png(*rgba);
  if (!png || png->size() > kMaxClipboardPng) return std::nullopt;
  return std::move(*png);
}

std::optional<proto::Bytes> read_clipboard_image_with(const ClipboardBlockReader& read_png,
                                                      const ClipboardBlockReader& read_dib) {
  if (auto png = read_png()) {
    // A PNG block that is present but refused falls through to the bitmap, so a wrong signature
    // does not end the search.
    if (auto given = clipboard_png(*png)) return given;
  }
  auto dib = read_dib();
  if (!dib) return std::nullopt;
  return clipboard_png_from_dib(*dib);
}

}  // namespace pellux::host::imageconv
