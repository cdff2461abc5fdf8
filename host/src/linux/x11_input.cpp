/*
 * Turns the client's input events into XTEST requests on the injector's own X connection. inject()
 * picks a handler by event type, the handler asks usable() for a live connection, and fake()
 * queues the requests, which the pointer, wheel and key handlers end with a flush. Buttons and
 * mapped keys are also recorded in pressed_, from which release_all() later takes the ups. Text
 * goes a longer way: it reads the keyboard mapping, borrows spare keycodes for characters without
 * a plain key, and waits for the server before a spare is reused or restored.
 */
#include "linux/x11_input.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/utf8.h"
#include "log/log.h"
#include "platform/input_keys.h"

namespace pellux::host::linux_x11 {
namespace {

// An X keycode is the evdev code + 8 under the evdev keymap (the first 8 codes are unused
// by the protocol).
constexpr int kEvdevToX = 8;

// Clamps because FakeInput carries 16-bit coordinates: 40000 becomes 32767, where a bare cast
// would wrap to -25536.
std::int16_t to_i16(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX));
}

}  // namespace

X11InputInjector::X11InputInjector(std::expected<X11Connection, std::string> connection,
                                   std::shared_ptr<const platform::InputGeometryTable> table,
                                   X11InputOptions options)
    : table_(std::move(table)), options_(std::move(options)) {
  // Both failures leave connection_ empty and only store the reason; usable() logs it when the
  // first event needs the connection.
  if (!connection) {
    unusable_ = connection.error();
  } else if (!connection->has_extension(xcb_test_id)) {
    unusable_ = fmt::format("the X server on {} has no XTEST extension", connection->display_name());
  } else {
    connection_.emplace(std::move(*connection));
  }
  if (table_) {
    if (const auto first = table_->first()) target_ = first->geometry;
  }
}

// The X server discards the requests of a client that disconnects before it read them, so
// the ups of the session's closing release-all (and whatever came just before) would be
// lost with the connection and a held button would stay down: one round trip first.
X11InputInjector::~X11InputInjector() {
  // Testing connection_ first keeps an injector that never had a connection from logging at its
  // end.
  if (connection_ && usable()) (void)sync();
}

void X11InputInjector::set_target_display(const proto::DisplayInfo& display) {
  if (!table_) return;
  // An id the table does not know keeps the former target.
  if (const auto rect = table_->find(display.id)) target_ = *rect;
}

void X11InputInjector::inject(const platform::InjectorEvent& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, proto::input::MoveTo>) {
          move_to(e.x, e.y);
        } else if constexpr (std::is_same_v<E, proto::input::MoveBy>) {
          move_by(e.dx, e.dy);
        } else if constexpr (std::is_same_v<E, proto::input::Button>) {
          button(platform::mouse_button(e.button), e.down);
        } else if constexpr (std::is_same_v<E, proto::input::Scroll>) {
          scroll(e.dx, e.dy);
        } else if constexpr (std::is_same_v<E, proto::input::Key>) {
          key(e.hid, e.down);
        } else if constexpr (std::is_same_v<E, proto::input::Text>) {
          type(e.text);
        } else if constexpr (std::is_same_v<E, proto::input::ReleaseAll>) {
          release_all();
        }
        // Magnify: the desktop has no pinch gesture to give it.
      },
      event);
}

void X11InputInjector::release_all() {
  const platform::PressedInput::Releases releases = pressed_.releases();
  for (platform::MouseButton b : releases.buttons) button(b, false);
  for (std::uint16_t usage : releases.keys) key(usage, false);
}

void X11InputInjector::move_to(double x, double y) {
  const platform::RootPixel p = platform::root_pixel(target_, x, y);
  if (!usable()) return;
  fake(XCB_MOTION_NOTIFY, 0, connection_->root(), to_i16(p.x), to_i16(p.y));
  xcb_flush(connection_->get());
}

void X11InputInjector::move_by(double dx, double dy) {
  const platform::MouseRecord r = platform::move_by_record(dx, dy);
  if (!usable()) return;
  // Detail 1: relative motion, the root is then the pointer's own.
  fake(XCB_MOTION_NOTIFY, 1, XCB_NONE, to_i16(r.dx), to_i16(r.dy));
  xcb_flush(connection_->get());
}

void X11InputInjector::button(platform::MouseButton b, bool down) {
  // Recorded even when the event is then dropped, so pressed_ follows what the client holds, not
  // what the server got.
  pressed_.set_button(b, down);
  if (!usable()) return;
  fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, platform::x_button(b));
  xcb_flush(connection_->get());
}

void X11InputInjector::scroll(double x, double y) {
  // The accumulators take the delta before the connection is tested. An event that yields no click
  // returns here without touching the connection.
  const std::vector<platform::WheelClicks> clicks = notches_.add(scroll_.add(x, y));
  if (clicks.empty() || !usable()) return;
  for (const platform::WheelClicks& c : clicks) {
    for (std::uint32_t i = 0; i < c.count; ++i) {
      fake(XCB_BUTTON_PRESS, c.button);
      fake(XCB_BUTTON_RELEASE, c.button);
    }
  }
  xcb_flush(connection_->get());
}

void X11InputInjector::key(std::uint16_t usage, bool down) {
  const std::optional<std::uint16_t> evdev = platform::evdev_code(usage);
  // An unmapped usage returns before it is recorded, so release_all() has no up to send for it.
  if (!evdev) return;
  pressed_.set_key(usage, down);
  if (!usable()) return;
  const xcb_setup_t* setup = xcb_get_setup(connection_->get());
  // For example the A key, evdev 30, is keycode 38. The sum stays an int until the range test,
  // since a code of 248 gives 256, which would wrap to 0 in the 8-bit keycode.
  const int keycode = *evdev + kEvdevToX;
  // A keymap narrower than the evdev range has no such key.
  if (keycode < setup->min_keycode || keycode > setup->max_keycode) return;
  fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<std::uint8_t>(keycode));
  xcb_flush(connection_->get());
}

void X11InputInjector::type(std::string_view text) {
  if (!usable()) return;
  std::u32string characters = proto::decode_utf8_lossy(text);
  if (characters.size() > kMaxTypedCharacters) {
    if (!told_cut_) {
      log(fmt::format("input: a text of {} characters was cut to its first {}",
                      characters.size(), kMaxTypedCharacters));
    }
    told_cut_ = true;
    characters.resize(kMaxTypedCharacters);
  }
  const std::vector<Keysym> keysyms = text_keysyms(characters);
  // A text of nothing but keyless control characters ends here, before the round trip for the map.
  if (keysyms.empty()) return;
  const std::optional<KeyboardMap> map = read_keyboard_map();
  if (!map) return;

  // With a modifier held, a plain keycode would type its shifted or control meaning; a spare
  // keycode bound to the keysym in both of its first columns types the keysym either way.
  const bool plain_allowed = !pressed_.any_modifier_down();
  const std::vector<Keycode> spares = map->spare_keycodes();
  // bound is emptied with each new batch, while used keeps every keycode bound for this text,
  // once, for the restore at the end.
  std::unordered_map<Keysym, Keycode> bound;  // this batch's bindings
  std::vector<Keycode> used;
  std::size_t next_spare = 0;
  for (Keysym keysym : keysyms) {
    std::optional<Keycode> keycode = plain_allowed ? map->plain_keycode(keysym) : std::nullopt;
    if (!keycode) {
      if (const auto it = bound.find(keysym); it != bound.end()) {
        keycode = it->second;
      } else if (spares.empty()) {
        if (!told_no_spare_) {
          log("input: the keyboard map has no spare keycode; characters it lacks are not typed");
        }
        told_no_spare_ = true;
        continue;
      } else {
        // With two spares and a text needing three different characters bound, the third lands
        // here: the first two are synced and settled, then the first spare is bound again.
        if (next_spare == spares.size()) {
          // Every spare is bound: let the clients read this batch before rebinding.
          if (!sync()) return;
          settle();
          // Stale entries would send a repeated character to a keycode that now types something
          // else.
          bound.clear();
          next_spare = 0;
        }
        keycode = spares[next_spare++];
        bind(*keycode, keysym);
        bound[keysym] = *keycode;
        if (std::find(used.begin(), used.end(), *keycode) == used.end()) used.push_back(*keycode);
      }
    }
    tap(*keycode);
  }
  // The last batch gets the same wait before its keycodes go back to NoSymbol; otherwise a client
  // could look up a key event after the restore and find no character.
  if (!used.empty()) {
    if (!sync()) return;
    settle();
    for (Keycode k : used) bind(k, kNoSymbol);
  }
  // Sends out the restores, or the plain taps of a text that needed no spare; no explicit flush
  // has followed them.
  sync();
}

xcb_connection_t* X11InputInjector::usable() {
  if (connection_ && !connection_->broken()) return connection_->get();
  if (!told_unusable_) {
    log(fmt::format("input: {}; input events are dropped",
                    connection_ ? "the X connection was lost" : unusable_));
  }
  told_unusable_ = true;
  return nullptr;
}

void X11InputInjector::fake(std::uint8_t type, std::uint8_t detail, xcb_window_t root,
                            std::int16_t x, std::int16_t y) {
  // Only queues the request; the caller flushes or syncs. The time argument is a delay in XTEST,
  // and XCB_CURRENT_TIME, being 0, asks for none.
  xcb_test_fake_input(connection_->get(), type, detail, XCB_CURRENT_TIME, root, x, y, 0);
}

void X11InputInjector::tap(Keycode keycode) {
  fake(XCB_KEY_PRESS, keycode);
  fake(XCB_KEY_RELEASE, keycode);
}

void X11InputInjector::bind(Keycode keycode, Keysym keysym) {
  // The keysym in the first two columns: the same character with or without Shift.
  const std::array<xcb_keysym_t, 2> keysyms = {keysym, keysym};
  xcb_change_keyboard_mapping(connection_->get(), 1, keycode, keysyms.size(), keysyms.data());
}

// sync() dereferences connection_ without a test, so usable() has to come first.
bool X11InputInjector::wait_until_handled() { return usable() && sync(); }

bool X11InputInjector::sync() {
  // The server handles one connection's requests in order, so the answer to this small query shows
  // that the earlier ones are done. Waiting for the reply also flushes the queue.
  xcb_connection_t* c = connection_->get();
  return reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c)).has_value();
}

void X11InputInjector::settle() {
  if (options_.settle) {
    options_.settle();
  } else {
    std::this_thread::sleep_for(kMappingSettle);
  }
}

std::optional<KeyboardMap> X11InputInjector::read_keyboard_map() {
  xcb_connection_t* c = connection_->get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  // Both ends count: keycodes 8 to 255 make 248, which fits the request's 8-bit count.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto r = reply(c, xcb_get_keyboard_mapping_reply,
                 xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)));
  if (!r) return std::nullopt;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(r->get());
  const int length = xcb_get_keyboard_mapping_keysyms_length(r->get());
  // Copies the keysyms, since they lie inside the reply, which is freed on return.
  return KeyboardMap(setup->min_keycode, (*r)->keysyms_per_keycode,
                     std::vector<Keysym>(keysyms, keysyms + length));
}

std::unique_ptr<platform::InputInjector> make_x11_input_injector(
    std::shared_ptr<const platform::InputGeometryTable> table,
    std::optional<std::string_view> display_name) {
  return std::make_unique<X11InputInjector>(X11Connection::open(display_name), std::move(table));
}

}  // namespace pellux::host::linux_x11
