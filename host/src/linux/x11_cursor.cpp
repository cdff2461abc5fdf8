#include "linux/x11_cursor.h"

#include <fmt/format.h>
#include <xcb/xfixes.h>

#include <mutex>
#include <span>
#include <utility>

#include "imageconv/cursor_pixels.h"
#include "imageconv/png.h"
#include "platform/cursor_position.h"

namespace pellux::host::linux_x11 {

struct X11Cursor::State {
  std::mutex mutex;
  X11Connection connection;  // guarded by mutex
  std::shared_ptr<const platform::InputGeometryTable> input;

  State(X11Connection c, std::shared_ptr<const platform::InputGeometryTable> table)
      : connection(std::move(c)), input(std::move(table)) {}

  XcbPtr<xcb_xfixes_get_cursor_image_reply_t> read_image() {
    std::lock_guard lock(mutex);
    if (connection.broken()) return nullptr;
    xcb_connection_t* c = connection.get();
    auto image = reply(c, xcb_xfixes_get_cursor_image_reply, xcb_xfixes_get_cursor_image(c));
    return image ? std::move(*image) : nullptr;
  }
};

X11Cursor::X11Cursor(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11Cursor::X11Cursor(X11Cursor&&) noexcept = default;
X11Cursor& X11Cursor::operator=(X11Cursor&&) noexcept = default;
X11Cursor::~X11Cursor() = default;

std::expected<X11Cursor, std::string> X11Cursor::open(
    std::shared_ptr<const platform::InputGeometryTable> input,
    std::optional<std::string_view> display_name) {
  auto connection = X11Connection::open(display_name);
  if (!connection) return std::unexpected(connection.error());
  xcb_connection_t* c = connection->get();
  // XFixes answers nothing before its version has been asked; cursor images exist since 1.0,
  // the rest of what the backend uses since 5.0.
  if (!connection->has_extension(xcb_xfixes_id) ||
      !reply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 5, 0))) {
    return std::unexpected(
        fmt::format("X display {}: no XFixes cursor images", connection->display_name()));
  }
  return X11Cursor(std::make_unique<State>(std::move(*connection), std::move(input)));
}

platform::CursorResult X11Cursor::cursor_state(const proto::DisplayInfo& display,
                                               platform::CursorSlot& slot) {
  const std::optional<platform::DesktopRect> rect = state_->input->find(display.id);
  if (!rect) return std::nullopt;
  const auto image = state_->read_image();
  if (!image) return std::nullopt;

  // The reply's x and y are the pointer's position (the hot spot's place on the screen), not
  // the image's corner.
  platform::CursorSample sample = platform::cursor_position(*rect, image->x, image->y);
  if (slot.last_shape == image->cursor_serial) return sample;
  slot.last_shape = image->cursor_serial;

  const auto length = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
  if (image->width == 0 || image->height == 0 || length < 0) return sample;
  const std::span<const std::uint32_t> argb(xcb_xfixes_get_cursor_image_cursor_image(image.get()),
                                            static_cast<std::size_t>(length));
  auto rgba = imageconv::premultiplied_argb_cursor(argb, image->width, image->height);
  if (!rgba) return sample;
  auto png = imageconv::encode_png(*rgba);
  if (!png) return sample;
  sample.shape = platform::CursorShape{
      std::move(*png), static_cast<double>(image->width), static_cast<double>(image->height),
      static_cast<double>(image->xhot), static_cast<double>(image->yhot)};
  return sample;
}

}  // namespace pellux::host::linux_x11
