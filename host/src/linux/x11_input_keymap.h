// What typing a character means on X11: the keysym of each character, and a snapshot of
// the server's core keyboard mapping that says which keycode already types a keysym without
// modifiers and which keycodes are spare (every keysym NoSymbol), free to be bound to a
// character for a moment.
//
// Keysyms: Latin-1 characters are their own keysym; every other character is 0x01000000 +
// its code point, the Unicode keysyms that Xlib and XKB understand. Line feed and carriage
// return type Return (a CR LF pair once), tab types Tab; the other control characters have
// no key and are left out.
//
// Threads: plain values, owned by one injector. Lifetime: a snapshot lives for one text
// event (the mapping may change between events).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellux::host::linux_x11 {

using Keysym = std::uint32_t;
using Keycode = std::uint8_t;

inline constexpr Keysym kNoSymbol = 0;
inline constexpr Keysym kReturnKeysym = 0xFF0D;
inline constexpr Keysym kTabKeysym = 0xFF09;
inline constexpr Keysym kUnicodeKeysymBase = 0x01000000;

// The keysym that types `c`, or nothing for a control character without a key.
std::optional<Keysym> keysym_for(char32_t c);

// The keysyms that type `text`, in order.
std::vector<Keysym> text_keysyms(std::u32string_view text);

class KeyboardMap {
 public:
  // The GetKeyboardMapping answer for the keycodes from `min_keycode` on: `per_keycode`
  // keysyms per keycode, keycode after keycode.
  KeyboardMap(Keycode min_keycode, std::uint8_t per_keycode, std::vector<Keysym> keysyms);

  // The lowest keycode whose first keysym (no modifier, first group) is `keysym`.
  std::optional<Keycode> plain_keycode(Keysym keysym) const;
  // Keycodes whose keysyms are all NoSymbol, lowest first.
  std::vector<Keycode> spare_keycodes() const;
  // The keysym in `column` of `keycode`; NoSymbol outside the snapshot.
  Keysym keysym(Keycode keycode, std::size_t column) const;

 private:
  Keycode min_keycode_;
  std::uint8_t per_keycode_;
  std::vector<Keysym> keysyms_;
  std::unordered_map<Keysym, Keycode> plain_;
};

}  // namespace pellux::host::linux_x11
