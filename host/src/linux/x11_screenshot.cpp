/*
 * Copies one display's rectangle out of the X root window into a tightly packed pixel buffer,
 * scales it if asked and encodes it as a PNG. The outer entry point picks the display and its
 * rectangle and opens a connection that lives for that one call; the inner one works on a
 * connection it is given. Connection, rectangle and pixel format are checked before the first
 * image request, because the copy loop relies on 16-bit coordinates and four-byte pixels.
 */
#include "linux/x11_screenshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "i18n/tr.h"
#include "imageconv/png.h"
#include "imageconv/screenshot_scale.h"
#include "linux/x11_randr.h"
#include "log/log.h"
#include "platform/display_list.h"

namespace pellux::host::linux_x11 {
namespace {

// Logs why the picture could not be taken and gives the text the client shows.
std::unexpected<std::string> failed(std::string_view reason) {
  log(fmt::format("screenshot: {}", log_safe(reason)));
  return std::unexpected(i18n::tr(msg::kScreenshotFailed));
}

// The screen carries just the ID of its root visual, so the record with the colour masks has to be
// searched for, depth by depth. The result points into the connection's setup data and must not
// outlive the connection; null means no depth lists the ID.
const xcb_visualtype_t* root_visual(const xcb_screen_t& screen) {
  for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen.root_visual) return v.data;
    }
  }
  return nullptr;
}

// Whether ZPixmap images of the root window are B, G, R, X bytes per pixel.
bool reads_as_bgrx(const X11Connection& connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  const xcb_screen_t& screen = connection.screen();
  const xcb_visualtype_t* visual = root_visual(screen);
  // All conditions are needed together: with these masks and least significant byte first, the
  // pixel 0x00112233 lies in memory as 33 22 11 00.
  return (screen.root_depth == 24 || screen.root_depth == 32) &&
         root_bits_per_pixel(connection) == 32 && visual && visual->red_mask == 0xff0000 &&
         visual->green_mask == 0x00ff00 && visual->blue_mask == 0x0000ff &&
         setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
}

// The scanline pad of the root depth in bits (rows of a ZPixmap reply are padded to it).
std::uint32_t scanline_pad(const X11Connection& connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == connection.screen().root_depth) return it.data->scanline_pad;
  }
  return 32;
}

}  // namespace

std::expected<platform::Screenshot, std::string> take_screenshot(
    const X11Connection& connection, const proto::DisplayInfo& display,
    const platform::DesktopRect& rect, std::optional<std::uint32_t> max_size) {
  if (connection.broken()) return failed("the X connection was lost");
  // Widened to 64 bits before subtracting, so extreme edges cannot overflow; an empty or inverted
  // rectangle becomes one pixel wide.
  const std::int64_t width = std::max<std::int64_t>(1, std::int64_t{rect.right} - rect.left);
  const std::int64_t height = std::max<std::int64_t>(1, std::int64_t{rect.bottom} - rect.top);
  // GetImage takes 16-bit coordinates; the root window can't be larger than that anyway.
  if (rect.left < 0 || rect.top < 0 || rect.left > 0x7fff || rect.top > 0x7fff || width > 0x7fff ||
      height > 0x7fff) {
    return failed(
        fmt::format("{}x{} at {},{} lies outside the screen", width, height, rect.left, rect.top));
  }
  if (!reads_as_bgrx(connection)) {
    return failed(fmt::format("unsupported pixel format: depth {}, {} bits per pixel",
                              connection.screen().root_depth, root_bits_per_pixel(connection)));
  }

  const auto w = static_cast<std::uint16_t>(width);
  const auto h = static_cast<std::uint16_t>(height);
  const std::uint32_t pad = std::max<std::uint32_t>(8, scanline_pad(connection));
  // Rounds a row up to the pad: 1001 pixels are 32032 bits, which gives 4004 bytes with a pad of
  // 32 but 4008 with a pad of 64.
  const std::size_t reply_stride = (std::size_t{w} * 32 + pad - 1) / pad * pad / 8;
  const std::size_t stride = std::size_t{w} * 4;
  // A row of 7680 pixels takes 30720 bytes, so 8 MiB hold 273 rows and 4320 rows need 16 requests.
  // The lower bound of 1 keeps the loop below advancing.
  const std::uint16_t strip_rows = static_cast<std::uint16_t>(
      std::clamp<std::size_t>(kScreenshotStripBytes / reply_stride, 1, h));

  std::vector<std::uint8_t> bgrx(stride * h);
  xcb_connection_t* c = connection.get();
  // The sum cannot wrap: y and strip_rows are at most 32766 and 32767, and 65533 still fits 16
  // bits.
  for (std::uint16_t y = 0; y < h; y = static_cast<std::uint16_t>(y + strip_rows)) {
    const auto rows = static_cast<std::uint16_t>(std::min<int>(strip_rows, h - y));
    auto answer = reply(c, xcb_get_image_reply,
                        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root(),
                                      static_cast<std::int16_t>(rect.left),
                                      static_cast<std::int16_t>(rect.top + y), w, rows, ~0u));
    if (!answer) return failed(fmt::format("GetImage: {}", describe(answer.error())));
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(answer->get()));
    // The last row may come without its padding, so just its pixels are demanded of it.
    if (length < reply_stride * (rows - 1) + stride) {
      return failed(fmt::format("GetImage: {} bytes for {} rows of {}", length, rows, w));
    }
    const std::uint8_t* data = xcb_get_image_data(answer->get());
    for (std::uint16_t r = 0; r < rows; ++r) {
      // Copied row by row because the reply's rows may be padded while the buffer's are not.
      std::memcpy(bgrx.data() + (std::size_t{y} + r) * stride, data + std::size_t{r} * reply_stride,
                  stride);
    }
  }

  auto image = imageconv::screenshot_pixels({bgrx, w, h, stride}, max_size);
  bgrx = {};  // the source is not needed while the PNG is built
  if (!image) return failed("the image could not be converted");
  auto png = imageconv::encode_png(*image);
  if (!png) return failed(png.error());
  // The size is that of the scaled image, whereas rect stays in desktop coordinates.
  return platform::Screenshot{std::move(*png), image->width, image->height, display, rect};
}

std::expected<platform::Screenshot, std::string> screenshot(
    std::span<const proto::DisplayInfo> displays, const platform::InputGeometryTable& input,
    std::optional<platform::DisplayId> display_id, std::optional<std::uint32_t> max_size,
    std::optional<std::string_view> display_name) {
  auto chosen = platform::choose_display(displays, display_id);
  if (!chosen) return std::unexpected(chosen.error());
  const std::optional<platform::DesktopRect> rect = input.find(chosen->id);
  if (!rect) return std::unexpected(i18n::tr(msg::kDisplayNotFound));
  // Opened after both lookups, so an unknown display costs no connection.
  auto connection = X11Connection::open(display_name);
  if (!connection) return failed(connection.error());
  return take_screenshot(*connection, *chosen, *rect, max_size);
}

}  // namespace pellux::host::linux_x11
