/*
 * Checks the record of held keys and buttons and the order in which they are let go. Modifiers are
 * released last, so that a key going up never does so without the modifiers it was held with.
 */
#include "platform/input_pressed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/input_keys.h"

namespace pellux::host::platform {
namespace {

TEST(InputPressed, ReleaseSendsButtonsThenKeysWithModifiersLast) {
  PressedInput p;
  p.set_key(0xE1, true);  // Left Shift
  p.set_key(0x04, true);  // A
  p.set_key(0xE0, true);  // Left Control
  p.set_key(0x28, true);  // Enter
  p.set_button(MouseButton::right, true);
  p.set_button(MouseButton::left, true);
  // Asking for the releases does not clear the state: a modifier still counts as down afterwards.
  const PressedInput::Releases r = p.releases();
  EXPECT_EQ(r.buttons, (std::vector<MouseButton>{MouseButton::left, MouseButton::right}));
  ASSERT_EQ(r.keys.size(), 4u);
  EXPECT_EQ(r.keys[0], 0x04);  // A up before Left Shift up
  EXPECT_EQ(r.keys[1], 0x28);
  // Either order of the two modifiers is accepted here.
  EXPECT_TRUE(is_modifier_usage(r.keys[2]) && is_modifier_usage(r.keys[3]));
  EXPECT_TRUE(p.any_modifier_down());
}

// 0xDF and 0xE8 lie just outside the modifier range 0xE0 to 0xE7 and count as plain keys. Both
// groups keep their incoming order.
TEST(InputPressed, ModifiersGoLastWhateverTheIncomingOrder) {
  EXPECT_EQ(key_release_order({0xE7, 0x04, 0xE0, 0x05, 0xE3, 0xDF, 0xE8}),
            (std::vector<std::uint16_t>{0x04, 0x05, 0xDF, 0xE8, 0xE7, 0xE0, 0xE3}));
  EXPECT_TRUE(key_release_order({}).empty());
}

TEST(InputPressed, DownsAddUpsRemove) {
  PressedInput p;
  p.set_button(MouseButton::middle, true);
  p.set_button(MouseButton::middle, true);  // a second down is still one press
  p.set_key(0x04, false);                   // an up of a key never pressed
  EXPECT_TRUE(p.button_down(MouseButton::middle));
  EXPECT_FALSE(p.key_down(0x04));
  p.set_button(MouseButton::middle, false);
  EXPECT_TRUE(p.empty());
  EXPECT_TRUE(p.releases().buttons.empty());
  EXPECT_FALSE(p.any_modifier_down());
}

}  // namespace
}  // namespace pellux::host::platform
