// Operation 19 (screenshot) on the X11 desktop: one display's rectangle of the root window
// as a PNG, scaled down when the caller asks, independently of any running stream.
//
// The picture is the core GetImage (ZPixmap) of the root window, read in strips of rows so
// that no single reply grows beyond a few megabytes however large the screen (a 7680 ×
// 4320 display is 132 MB of pixels), then put through the screenshot pixel rule of
// imageconv/screenshot_scale.h and encoded as an opaque RGBA PNG. The server must use
// 32-bit pixels with 8-bit red, green and blue in the usual places (depth 24 or 32, least
// significant byte first), as the capture requires too. The pointer is not part of the
// image: X draws it apart from the windows.
//
// Errors are the localised texts the automation client shows: "Display not found" when no
// display can be chosen or the chosen one is not in the input geometry table, "Screenshot
// failed (the sign-in screen or a UAC prompt may be showing)" for every refusal of the X
// server (no server, a broken connection, a rectangle outside the root window, a pixel
// format the rule does not read); the technical reason of the latter goes to the host log.
//
// Threads: runs on the calling thread; the connection passed in must not be used by
// another thread meanwhile (the overload with a display name opens its own for the call).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "linux/x11_connection.h"
#include "msg/records.h"
#include "platform/display_geometry.h"
#include "platform/screenshot.h"

namespace pellux::host::linux_x11 {

// The most bytes of pixels that one GetImage of a screenshot asks for.
inline constexpr std::size_t kScreenshotStripBytes = std::size_t{8} << 20;

// The picture of `display`, whose desktop rectangle is `rect`: W = max(1, right − left),
// H = max(1, bottom − top) pixels from (left, top) of the root window, scaled to
// `max_size` when that is given, not 0 and smaller than max(W, H).
std::expected<platform::Screenshot, std::string> take_screenshot(
    const X11Connection& connection, const proto::DisplayInfo& display,
    const platform::DesktopRect& rect, std::optional<std::uint32_t> max_size);

// The whole operation: the display chosen from `displays` (the platform's current listing)
// by platform::choose_display, its rectangle from `input`, then the picture through a
// connection of its own to `display_name` (default $DISPLAY).
std::expected<platform::Screenshot, std::string> screenshot(
    std::span<const proto::DisplayInfo> displays, const platform::InputGeometryTable& input,
    std::optional<platform::DisplayId> display_id, std::optional<std::uint32_t> max_size,
    std::optional<std::string_view> display_name = std::nullopt);

}  // namespace pellux::host::linux_x11
