// The X11 input injector: the client's pointer, wheel, key and text events as synthetic
// input of the X server through XTEST (FakeInput), on a connection of its own.
//
// - move to: the pixel of the target rectangle (root-window coordinates, which are the
//   server's own coordinate space) as absolute motion; move by: relative motion.
// - buttons: 0 → X button 1 (left), 1 → 3 (right), anything else → 2 (middle).
// - scroll: the wheel units of platform::ScrollAccumulator, 120 per notch, as clicks of the
//   wheel buttons 4/5 (up/down) and 6/7 (left/right), at most kMaxWheelClicksPerEvent per
//   direction and event.
// - keys: the HID usage's evdev code + 8 (the evdev keymap); unmapped usages are dropped.
// - text: each character through a keycode that types it without modifiers, else through a
//   spare keycode bound to the character's keysym with ChangeKeyboardMapping for as long as
//   it takes, and restored to NoSymbol afterwards. A text event types at most
//   kMaxTypedCharacters characters.
// - release all: button ups, then key ups with the modifiers last (platform::PressedInput).
//
// Faults: without a display or without XTEST the injector logs once and drops every event;
// when the server goes away it does the same from then on. Events go out without waiting
// for the server (a flush per event) except text, which waits for the server around every
// mapping change.
//
// Threads: one session thread at a time; the input geometry table is read under its lock.
// Lifetime: one connection of a client; it owns its X connection and keeps a reference to
// the table. Destroying it releases nothing, but a spare keycode is never left bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "linux/x11_connection.h"
#include "linux/x11_input_keymap.h"
#include "platform/display_geometry.h"
#include "platform/input_injector.h"
#include "platform/input_pointer.h"
#include "platform/input_pressed.h"

namespace pellux::host::linux_x11 {

// Characters one text event types at most; the rest of a longer text is dropped (and the
// cut logged). Bounds the time one event can hold the session thread.
inline constexpr std::size_t kMaxTypedCharacters = 4096;

// How long the typing waits after the server has handled a batch of keys typed through
// spare keycodes, before it binds them to other characters or restores them. Clients learn
// of a mapping change from a MappingNotify and then read the mapping, so the binding must
// stay in place until they have.
inline constexpr std::chrono::milliseconds kMappingSettle{20};

struct X11InputOptions {
  // Called in place of the kMappingSettle sleep when set (a test reads what arrived).
  std::function<void()> settle;
};

class X11InputInjector final : public platform::InputInjector {
 public:
  // `connection` is the injector's own connection, or why there is none (logged once, with
  // the first event). The server must have XTEST.
  X11InputInjector(std::expected<X11Connection, std::string> connection,
                   std::shared_ptr<const platform::InputGeometryTable> table,
                   X11InputOptions options = {});
  X11InputInjector(const X11InputInjector&) = delete;
  X11InputInjector& operator=(const X11InputInjector&) = delete;
  ~X11InputInjector() override;

  void set_target_display(const proto::DisplayInfo& display) override;
  void inject(const platform::InjectorEvent& event) override;
  void release_all() override;

  // Waits until the server has handled every event sent so far (a round trip); false when
  // the connection is gone. Events reach other clients only after that, so a watcher on
  // another connection calls this before it looks.
  bool wait_until_handled();

  const platform::DesktopRect& target() const { return target_; }

 private:
  void move_to(double x, double y);
  void move_by(double dx, double dy);
  void button(platform::MouseButton button, bool down);
  void scroll(double x, double y);
  void key(std::uint16_t usage, bool down);
  void type(std::string_view text);

  // The connection when it is usable; logs once and answers nothing once it is not.
  xcb_connection_t* usable();
  void fake(std::uint8_t type, std::uint8_t detail, xcb_window_t root = XCB_NONE,
            std::int16_t x = 0, std::int16_t y = 0);
  void tap(Keycode keycode);
  void bind(Keycode keycode, Keysym keysym);
  // A round trip: every request sent before it has been handled once it returns.
  bool sync();
  void settle();
  std::optional<KeyboardMap> read_keyboard_map();

  std::optional<X11Connection> connection_;
  std::string unusable_;  // why there is no connection; empty while there is one
  bool told_unusable_ = false;
  bool told_no_spare_ = false;
  bool told_cut_ = false;
  std::shared_ptr<const platform::InputGeometryTable> table_;
  X11InputOptions options_;
  platform::DesktopRect target_{};
  platform::PressedInput pressed_;
  platform::ScrollAccumulator scroll_;
  platform::WheelNotches notches_;
};

// The injector of the desktop on $DISPLAY (or `display_name`): a working one when the
// display and XTEST are there, else one that logs why once and drops every event.
std::unique_ptr<platform::InputInjector> make_x11_input_injector(
    std::shared_ptr<const platform::InputGeometryTable> table,
    std::optional<std::string_view> display_name = std::nullopt);

}  // namespace pellux::host::linux_x11
