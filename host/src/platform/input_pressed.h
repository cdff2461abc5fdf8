// The buttons and keys an injector has pressed, and the order in which release_all lets go
// of them: every button first, then the keys with the modifiers (usages E0..E7) after all
// others, so that an application never sees a plain key released while Shift or Control is
// already up (which would read as a different shortcut).
//
// Threads: owned by one injector, used by one session thread at a time (no lock).
// Lifetime: the injector's.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "platform/input_pointer.h"

namespace pellux::host::platform {

class PressedInput {
 public:
  // A down adds, an up removes (an up of something not pressed changes nothing).
  void set_button(MouseButton button, bool down);
  void set_key(std::uint16_t usage, bool down);

  bool button_down(MouseButton button) const;
  bool key_down(std::uint16_t usage) const;
  bool any_modifier_down() const;
  bool empty() const { return buttons_.empty() && keys_.empty(); }

  // The ups release_all sends, in their order. The sets are unchanged: each up the caller
  // injects removes its entry, as any other up does.
  struct Releases {
    std::vector<MouseButton> buttons;
    std::vector<std::uint16_t> keys;
  };
  Releases releases() const;

 private:
  std::set<std::uint8_t> buttons_;  // MouseButton values
  std::set<std::uint16_t> keys_;    // HID usages
};

// `keys` (in their iteration order) with the modifier usages moved behind the others; the
// order within each group is kept.
std::vector<std::uint16_t> key_release_order(const std::vector<std::uint16_t>& keys);

}  // namespace pellux::host::platform
