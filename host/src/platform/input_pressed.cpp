/*
 * Tracks held input in two ordered sets, so a repeated down leaves one entry and a single up
 * clears it. releases() copies both sets into lists, which lets the caller erase entries through
 * set_button and set_key while it walks the result.
 */
#include "platform/input_pressed.h"

#include <algorithm>

#include "platform/input_keys.h"

namespace pellux::host::platform {

void PressedInput::set_button(MouseButton button, bool down) {
  const auto number = static_cast<std::uint8_t>(button);
  if (down) {
    buttons_.insert(number);
  } else {
    buttons_.erase(number);
  }
}

void PressedInput::set_key(std::uint16_t usage, bool down) {
  if (down) {
    keys_.insert(usage);
  } else {
    keys_.erase(usage);
  }
}

bool PressedInput::button_down(MouseButton button) const {
  return buttons_.contains(static_cast<std::uint8_t>(button));
}

bool PressedInput::key_down(std::uint16_t usage) const { return keys_.contains(usage); }

bool PressedInput::any_modifier_down() const {
  return std::any_of(keys_.begin(), keys_.end(), is_modifier_usage);
}

PressedInput::Releases PressedInput::releases() const {
  Releases r;
  for (std::uint8_t b : buttons_) r.buttons.push_back(static_cast<MouseButton>(b));
  r.keys = key_release_order(std::vector<std::uint16_t>(keys_.begin(), keys_.end()));
  return r;
}

std::vector<std::uint16_t> key_release_order(const std::vector<std::uint16_t>& keys) {
  std::vector<std::uint16_t> ordered = keys;
  // Stable, so each group keeps its incoming order: E1, 04, E0, 05 becomes 04, 05, E1, E0.
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](std::uint16_t usage) { return !is_modifier_usage(usage); });
  return ordered;
}

}  // namespace pellux::host::platform
