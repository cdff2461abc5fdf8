// The X client that watches what the host's input does to the desktop: one focused,
// override-redirect window covering the screen (there is no window manager to place or
// focus it), which records every key, button and motion event that reaches it.
//
// A thread reads the events as they come. Keys get their keysym from the keyboard mapping
// as it stands when the event is read, re-read on every MappingNotify, the way Xlib's
// clients do: the host types characters the layout lacks through keycodes it binds for a
// moment, and only a client that follows the mapping live sees what was typed.
//
// The window also carries a cursor of the test's own making, so the shape the host reports
// is one no server default could give by chance.
//
// Threads: the reader thread records; every other call is the test's thread. Lifetime: the
// window, the thread and both connections end with the object.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellux::e2e {

struct SeenEvent {
  std::uint8_t type = 0;      // XCB_KEY_PRESS … XCB_MOTION_NOTIFY
  std::uint8_t detail = 0;    // keycode or button
  std::uint32_t keysym = 0;   // keys only: column 0 (column 1 with Shift held)
  std::int16_t root_x = 0;
  std::int16_t root_y = 0;
};

class InputRecorder {
 public:
  static std::expected<std::unique_ptr<InputRecorder>, std::string> open(
      const std::string& display);
  ~InputRecorder();
  InputRecorder(const InputRecorder&) = delete;
  InputRecorder& operator=(const InputRecorder&) = delete;

  std::vector<SeenEvent> events() const;
  void clear();
  // Waits (at most `limit`) until `done(events())` holds; false when it never did.
  template <typename Predicate>
  bool wait_for(Predicate done, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done(events())) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The pointer in root coordinates, through a round trip.
  std::pair<int, int> pointer();
  // The pointer's button and modifier mask (XCB_BUTTON_MASK_1 …), through a round trip.
  std::uint16_t pointer_mask();
  // Moves the pointer as another program would (WarpPointer on the root).
  void warp(std::int16_t x, std::int16_t y);
  // Puts a width x height cursor with its hot spot at (hot_x, hot_y) on the window.
  void set_cursor(std::uint16_t width, std::uint16_t height, std::uint16_t hot_x,
                  std::uint16_t hot_y);
  // Puts a colour cursor on the window (RENDER's CreateCursor) whose pixels are
  // `premultiplied_argb`, rows top first, as RENDER and XFixes hold them.
  std::expected<void, std::string> set_argb_cursor(
      std::uint16_t width, std::uint16_t height,
      const std::vector<std::uint32_t>& premultiplied_argb, std::uint16_t hot_x,
      std::uint16_t hot_y);

 private:
  InputRecorder(xcb_connection_t* events, xcb_connection_t* control, xcb_window_t window,
                xcb_window_t root);
  void run();
  void read_mapping();
  std::uint32_t keysym_of(std::uint8_t keycode, bool shift) const;

  xcb_connection_t* events_;   // the window's connection, read by the thread
  xcb_connection_t* control_;  // queries, warps and cursors from the test's thread
  const xcb_window_t window_;
  const xcb_window_t root_;
  std::uint8_t min_keycode_ = 8;
  std::uint8_t per_keycode_ = 0;
  std::vector<std::uint32_t> mapping_;  // thread only after start
  mutable std::mutex mutex_;
  std::vector<SeenEvent> seen_;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Key presses among `events`, as keysyms in order.
std::vector<std::uint32_t> typed_keysyms(const std::vector<SeenEvent>& events);
// How many events of `type` with `detail` (any detail when 0) are in `events`.
std::size_t count_of(const std::vector<SeenEvent>& events, std::uint8_t type,
                     std::uint8_t detail = 0);
// The keysyms a layout-independent reader expects for `text`: Latin-1 as itself, other
// code points as 0x01000000 + the code point (the X keysym rule for Unicode).
std::vector<std::uint32_t> keysyms_of(std::u32string_view text);

}  // namespace pellux::e2e
