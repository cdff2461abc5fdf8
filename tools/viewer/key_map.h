// Keyboard keys as the host expects them: an SDL scan code becomes the USB HID keyboard usage
// that the host's injector table knows (usages 0x04..0xE7 minus its gaps; Pause, Power and the
// keypad equals sign have no entry there and are not sent). SDL numbers most of its scan codes
// after the HID usage page, but the table spells every key out, so a renumbered SDL constant or
// a key the host would drop cannot slip through unnoticed.
//
// Pure data; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace pellux::viewer {

// The HID usage of an SDL_Scancode value, or nothing for a key the host does not know.
std::optional<std::uint16_t> hid_usage_of(int sdl_scancode);

}  // namespace pellux::viewer
