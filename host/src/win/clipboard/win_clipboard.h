// The Win32 clipboard: text as CF_UNICODETEXT, images as the registered format "PNG" and
// CF_DIB (imageconv/clipboard_image.h has the read order and limits). Content marked
// private by password managers ("ExcludeClipboardContentFromMonitorProcessing" or
// "Clipboard Viewer Ignore" on the clipboard) is never read.
//
// Every call opens the clipboard with no owner window, does its work and closes it again;
// no lock is held across calls (the clipboard is the system's). A block is copied out only
// when its GlobalSize is 1..32 MiB.
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace pellux::host::win {

std::optional<std::string> clipboard_read_text();
// 0, or GetLastError of the open or the close.
std::uint32_t clipboard_write_text(std::string_view text);
std::optional<proto::Bytes> clipboard_read_image();
// Writes "PNG" exactly as given and CF_DIB made from it; an image that fails the decode
// rules (imageconv/dib.h) is not written.
void clipboard_write_image(proto::ByteView png);

}  // namespace pellux::host::win
