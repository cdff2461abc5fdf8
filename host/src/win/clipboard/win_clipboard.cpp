#include "win/clipboard/win_clipboard.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "imageconv/clipboard_image.h"
#include "imageconv/dib.h"
#include "platform/clipboard_text.h"
#include "platform/input_text.h"

namespace pellux::host::win {
namespace {

UINT png_format() {
  static const UINT format = ::RegisterClipboardFormatW(L"PNG");
  return format;
}

bool marked_private() {
  static const UINT exclude =
      ::RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing");
  static const UINT ignore = ::RegisterClipboardFormatW(L"Clipboard Viewer Ignore");
  return (exclude != 0 && ::IsClipboardFormatAvailable(exclude)) ||
         (ignore != 0 && ::IsClipboardFormatAvailable(ignore));
}

// The clipboard, open for this scope.
class OpenClipboardScope {
 public:
  OpenClipboardScope() : open_(::OpenClipboard(nullptr) != FALSE) {
    if (!open_) open_error_ = ::GetLastError();
  }
  ~OpenClipboardScope() { close(); }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;

  bool open() const { return open_; }
  DWORD open_error() const { return open_error_; }
  // 0 or the close's error.
  DWORD close() {
    if (!open_) return 0;
    open_ = false;
    return ::CloseClipboard() ? 0 : ::GetLastError();
  }

 private:
  bool open_;
  DWORD open_error_ = 0;
};

// A locked global block for this scope.
class LockedBlock {
 public:
  explicit LockedBlock(HANDLE block)
      : block_(block), data_(block ? ::GlobalLock(block) : nullptr) {}
  ~LockedBlock() {
    if (data_ != nullptr) ::GlobalUnlock(block_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  const void* data() const { return data_; }
  std::size_t size() const { return block_ ? ::GlobalSize(block_) : 0; }

 private:
  HANDLE block_;
  void* data_;
};

// A copy of the format's block, within the size limit; the clipboard must be open.
std::optional<proto::Bytes> copy_block(UINT format) {
  if (format == 0) return std::nullopt;
  LockedBlock block(::GetClipboardData(format));
  if (block.data() == nullptr || !imageconv::clipboard_block_readable(block.size()))
    return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(block.data());
  return proto::Bytes(bytes, bytes + block.size());
}

// A moveable block holding `size` bytes from `data`; null when it can't be made.
HGLOBAL make_block(const void* data, std::size_t size) {
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return nullptr;
  void* target = ::GlobalLock(block);
  if (target == nullptr) {
    ::GlobalFree(block);
    return nullptr;
  }
  std::memcpy(target, data, size);
  ::GlobalUnlock(block);
  return block;
}

// SetClipboardData owns the block only when it succeeds.
void set_block(UINT format, const void* data, std::size_t size) {
  HGLOBAL block = make_block(data, size);
  if (block != nullptr && ::SetClipboardData(format, block) == nullptr) ::GlobalFree(block);
}

}  // namespace

std::optional<std::string> clipboard_read_text() {
  if (marked_private()) return std::nullopt;
  OpenClipboardScope clipboard;
  if (!clipboard.open()) return std::nullopt;
  LockedBlock block(::GetClipboardData(CF_UNICODETEXT));
  if (block.data() == nullptr) return std::nullopt;
  // The units up to the block's end, the first NUL or the limit, whichever comes first.
  const std::size_t units = std::min(block.size() / 2, platform::kMaxClipboardTextUnits);
  const std::u16string_view text(static_cast<const char16_t*>(block.data()), units);
  return platform::clipboard_text_from_utf16(text);
}

std::uint32_t clipboard_write_text(std::string_view text) {
  std::u16string units = platform::utf16_units(text);
  units.push_back(u'\0');
  OpenClipboardScope clipboard;
  if (!clipboard.open()) return clipboard.open_error();
  ::EmptyClipboard();
  set_block(CF_UNICODETEXT, units.data(), units.size() * sizeof(char16_t));
  return clipboard.close();
}

std::optional<proto::Bytes> clipboard_read_image() {
  if (marked_private()) return std::nullopt;
  // Text takes precedence: a browser's copy offers both, and the text is what was meant.
  if (::IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
  OpenClipboardScope clipboard;
  if (!clipboard.open()) return std::nullopt;
  return imageconv::read_clipboard_image_with([] { return copy_block(png_format()); },
                                              [] { return copy_block(CF_DIB); });
}

void clipboard_write_image(proto::ByteView png) {
  const auto dib = imageconv::png_to_dib(png);
  if (!dib) return;
  OpenClipboardScope clipboard;
  if (!clipboard.open()) return;
  ::EmptyClipboard();
  if (png_format() != 0) set_block(png_format(), png.data(), png.size());
  set_block(CF_DIB, dib->data(), dib->size());
}

}  // namespace pellux::host::win
