#include "linux/x11_connection.h"

#include <fmt/format.h>

#include <cstdlib>

namespace pellux::host::linux_x11 {
namespace {

// The texts for xcb_connection_has_error's codes (xcb.h, XCB_CONN_*).
std::string_view connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "the server could not be reached";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "the display name is not valid";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the display has no such screen";
    case XCB_CONN_CLOSED_FDPASSING_FAILED:
      return "file descriptor passing failed";
    default:
      return "connection error";
  }
}

}  // namespace

std::string describe(const RequestError& error) {
  if (error.connection_lost) return "the X connection was lost";
  // The core protocol's error codes 1..17 (X11 protocol, section "Errors").
  static constexpr std::string_view kNames[] = {
      "",          "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  if (error.x_error > 0 && error.x_error < std::size(kNames)) {
    return std::string(kNames[error.x_error]);
  }
  return fmt::format("X error {}", error.x_error);
}

std::expected<X11Connection, std::string> X11Connection::open(
    std::optional<std::string_view> display_name) {
  std::string name;
  if (display_name) {
    name = *display_name;
  } else if (const char* env = std::getenv("DISPLAY"); env && *env) {
    name = env;
  }
  // With a null name xcb_connect reads $DISPLAY itself; the name is resolved here only so
  // that the message can show it.
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> connection(
      xcb_connect(name.empty() ? nullptr : name.c_str(), &screen_number));
  const std::string shown = name.empty() ? std::string("$DISPLAY (unset)") : name;
  // xcb_connect never returns null: a failed connection is an object in the error state,
  // which still has to be freed with xcb_disconnect.
  if (const int code = xcb_connection_has_error(connection.get()); code != 0) {
    return std::unexpected(
        fmt::format("X display {} not available ({})", shown, connection_error_text(code)));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; it.rem > 0 && i < screen_number; ++i) xcb_screen_next(&it);
  if (it.rem <= 0 || it.data == nullptr) {
    return std::unexpected(fmt::format("X display {} not available ({})", shown,
                                       connection_error_text(XCB_CONN_CLOSED_INVALID_SCREEN)));
  }
  return X11Connection(std::move(connection), it.data, shown);
}

bool X11Connection::has_extension(xcb_extension_t& extension) const {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_.get(), &extension);
  return data != nullptr && data->present != 0;
}

std::expected<void, RequestError> check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  XcbPtr<xcb_generic_error_t> error(xcb_request_check(c, cookie));
  if (error) return std::unexpected(RequestError{error->error_code, false});
  // A broken connection answers no request, and xcb_request_check then reports no error.
  if (xcb_connection_has_error(c) != 0) return std::unexpected(RequestError{0, true});
  return {};
}

}  // namespace pellux::host::linux_x11
