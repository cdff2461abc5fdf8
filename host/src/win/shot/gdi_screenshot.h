// Screenshots for the automation channel through GDI: BitBlt of the screen DC (SRCCOPY |
// CAPTUREBLT, so layered windows are included) into a compatible bitmap, read back with
// GetDIBits as top-down 32-bit rows, then the portable scaling and PNG of imageconv.
// BitBlt fails while the secure desktop (sign-in, UAC) is shown; that, or GetDIBits giving
// no lines, is the localised "Screenshot failed (…)", with the reason in the host log.
//
// Threads: the calling session thread; every GDI object is local to the call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "msg/records.h"
#include "platform/display_geometry.h"
#include "platform/screenshot.h"

namespace pellux::host::win {

std::expected<platform::Screenshot, std::string> gdi_screenshot(
    std::span<const proto::DisplayInfo> displays, const platform::InputGeometryTable& input,
    std::optional<platform::DisplayId> display_id, std::optional<std::uint32_t> max_size);

}  // namespace pellux::host::win
