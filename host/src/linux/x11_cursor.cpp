#include "linux/x11_cursor.h"

#include <fmt/format.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "imageconv/cursor_pixels.h"
#include "imageconv/png.h"
#include "platform/cursor_position.h"

namespace pellux::host::linux_x11 {

// One poll's reading: the position always, the image only when it was read.
struct PointerReading {
  std::int16_t x = 0;
  std::int16_t y = 0;
  XcbPtr<xcb_xfixes_get_cursor_image_reply_t> image;
};

struct X11Cursor::State {
  std::mutex mutex;
  X11Connection connection;  // guarded by mutex
  std::shared_ptr<const platform::InputGeometryTable> input;
  std::uint8_t event_base = 0;
  // The serial of the cursor shown now, as the last image or cursor-notify told; nothing
  // before the first image. Guarded by mutex.
  std::optional<std::uint32_t> serial;

  State(X11Connection c, std::shared_ptr<const platform::InputGeometryTable> table,
        std::uint8_t base)
      : connection(std::move(c)), input(std::move(table)), event_base(base) {}

  // Takes the cursor-notify events that have arrived.
  void take_events() {
    xcb_connection_t* c = connection.get();
    while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_queued_event(c)}) {
      if ((event->response_type & 0x7f) != event_base + XCB_XFIXES_CURSOR_NOTIFY) continue;
      serial = reinterpret_cast<const xcb_xfixes_cursor_notify_event_t*>(event.get())
                   ->cursor_serial;
    }
  }

  // The position, and the image unless the slot already has the current shape. Nothing
  // when the server does not answer.
  std::optional<PointerReading> read(const platform::CursorSlot& slot) {
    std::lock_guard lock(mutex);
    if (connection.broken()) return std::nullopt;
    xcb_connection_t* c = connection.get();
    auto pointer = reply(c, xcb_query_pointer_reply, xcb_query_pointer(c, connection.root()));
    if (!pointer) return std::nullopt;
    take_events();
    PointerReading reading{(*pointer)->root_x, (*pointer)->root_y, nullptr};
    if (serial && slot.last_shape == *serial) return reading;
    auto image = reply(c, xcb_xfixes_get_cursor_image_reply, xcb_xfixes_get_cursor_image(c));
    if (!image) return std::nullopt;
    take_events();  // a change between the two requests is newer than the image
    serial = (*image)->cursor_serial;
    reading.x = (*image)->x;
    reading.y = (*image)->y;
    reading.image = std::move(*image);
    return reading;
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
  const std::uint8_t base = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
  xcb_xfixes_select_cursor_input(c, connection->root(),
                                 XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  return X11Cursor(std::make_unique<State>(std::move(*connection), std::move(input), base));
}

platform::CursorResult X11Cursor::cursor_state(const proto::DisplayInfo& display,
                                               platform::CursorSlot& slot) {
  const std::optional<platform::DesktopRect> rect = state_->input->find(display.id);
  if (!rect) return std::nullopt;
  const std::optional<PointerReading> reading = state_->read(slot);
  if (!reading) return std::nullopt;

  // The image reply's x and y are the pointer's position too (the hot spot's place on the
  // screen), not the image's corner.
  platform::CursorSample sample = platform::cursor_position(*rect, reading->x, reading->y);
  if (!reading->image) return sample;
  const xcb_xfixes_get_cursor_image_reply_t* image = reading->image.get();
  if (slot.last_shape == image->cursor_serial) return sample;
  slot.last_shape = image->cursor_serial;

  const auto length = xcb_xfixes_get_cursor_image_cursor_image_length(image);
  if (image->width == 0 || image->height == 0 || length < 0) return sample;
  const std::span<const std::uint32_t> argb(xcb_xfixes_get_cursor_image_cursor_image(image),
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
