// The clipboard's image rules, the same on both desktops: what read image hands out and in
// which order it looks.
//
//   1. the "PNG" form (Windows: the registered format "PNG"; X11: the target image/png),
//      handed out unchanged when it starts with the PNG signature and is at most
//      kMaxClipboardPng bytes;
//   2. else the bitmap form (Windows: CF_DIB; X11: image/bmp turned into a DIB block), read
//      by the CF_DIB rules (dib.h) and encoded as PNG, given only when that PNG is at most
//      kMaxClipboardPng bytes.
// A clipboard block is read at all only when its size is 1..kMaxClipboardBlock bytes.
//
// Threads: pure functions; the readers are called on the calling thread, in order.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "common/bytes.h"

namespace pellux::host::imageconv {

inline constexpr std::size_t kMaxClipboardBlock = 33'554'432;  // 32 MiB
inline constexpr std::size_t kMaxClipboardPng = 16'777'216;    // 16 MiB

// Whether a clipboard block of this size is read.
constexpr bool clipboard_block_readable(std::size_t size) {
  return size >= 1 && size <= kMaxClipboardBlock;
}

// More than 3 bytes, beginning 0x89 'P' 'N' 'G'.
bool has_png_signature(proto::ByteView data);

// The "PNG" form as read image hands it out, or nothing.
std::optional<proto::Bytes> clipboard_png(proto::ByteView data);
// The bitmap form (a CF_DIB block) as a PNG, or nothing.
std::optional<proto::Bytes> clipboard_png_from_dib(proto::ByteView dib);

using ClipboardBlockReader = std::function<std::optional<proto::Bytes>()>;
// Step 1, then step 2: `read_png` and `read_dib` fetch the two forms (nothing when the
// clipboard does not hold them); the bitmap is fetched only when the PNG form gives nothing.
std::optional<proto::Bytes> read_clipboard_image_with(const ClipboardBlockReader& read_png,
                                                      const ClipboardBlockReader& read_dib);

}  // namespace pellux::host::imageconv
