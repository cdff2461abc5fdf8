// The X connection of the Linux desktop backend, and the owning wrappers for what xcb hands
// out (replies and errors are malloc'ed by libxcb and must be freed by the caller).
//
// Every user of the X server (the display listing, a mode change, one capturer) opens its
// own X11Connection: xcb delivers events per connection, so a capturer that shares its
// connection with anyone else could lose its DAMAGE and RandR notifies to them.
//
// Threads: a connection is used by one thread at a time (xcb itself is thread-safe, but the
// event queue belongs to whoever reads it). Lifetime: xcb_disconnect when it ends; nothing
// handed out by it (replies, the screen pointer) may outlive it.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pellux::host::linux_x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// A reply, error or event from libxcb.
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// Why a request got no reply: the server answered with an X error, or the connection is
// gone (the server ended, or the socket broke).
struct RequestError {
  std::uint8_t x_error = 0;  // the X error code; 0 when the connection is gone
  bool connection_lost = false;
};

// "BadMatch", "BadValue", …, or "X error {}" for codes without a core name; "the X
// connection was lost" for a broken connection.
std::string describe(const RequestError& error);

class X11Connection {
 public:
  // Connects to `display_name` (":0", "unix:1", …), or to $DISPLAY when nothing is given.
  // Error: "X display {} not available ({})" with the name (or "$DISPLAY (unset)") and the
  // reason libxcb gives.
  static std::expected<X11Connection, std::string> open(
      std::optional<std::string_view> display_name = std::nullopt);

  X11Connection(X11Connection&&) noexcept = default;
  X11Connection& operator=(X11Connection&&) noexcept = default;
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;
  ~X11Connection() = default;

  xcb_connection_t* get() const { return connection_.get(); }
  // The screen xcb_connect chose (the display name's screen number); owned by the connection.
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }
  // The name the connection was opened with, for messages.
  const std::string& display_name() const { return name_; }

  // True once the connection is unusable (server gone, protocol error); libxcb then drops
  // every request and answers no more replies.
  bool broken() const { return xcb_connection_has_error(connection_.get()) != 0; }

  // Whether the server has the extension (the answer is cached by libxcb per connection).
  bool has_extension(xcb_extension_t& extension) const;

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  X11Connection(std::unique_ptr<xcb_connection_t, Disconnect> connection,
                const xcb_screen_t* screen, std::string name)
      : connection_(std::move(connection)), screen_(screen), name_(std::move(name)) {}

  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  const xcb_screen_t* screen_;  // points into the connection's setup data
  std::string name_;
};

// Waits for the reply of `cookie` through its xcb_*_reply function and takes ownership of
// it: `reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, w))`.
template <class Reply, class Cookie>
std::expected<XcbPtr<Reply>, RequestError> reply(xcb_connection_t* c,
                                                 Reply* (*reply_fn)(xcb_connection_t*, Cookie,
                                                                    xcb_generic_error_t**),
                                                 Cookie cookie) {
  xcb_generic_error_t* raw_error = nullptr;
  XcbPtr<Reply> r(reply_fn(c, cookie, &raw_error));
  XcbPtr<xcb_generic_error_t> error(raw_error);
  if (r) return r;
  if (error) return std::unexpected(RequestError{error->error_code, false});
  return std::unexpected(RequestError{0, true});
}

// The outcome of a checked request (one sent with an xcb_*_checked function).
std::expected<void, RequestError> check(xcb_connection_t* c, xcb_void_cookie_t cookie);

}  // namespace pellux::host::linux_x11
