// The keyboard tables of the input injector: a USB HID keyboard usage (what the client
// sends) as a scan code of set 1 for SendInput on Windows, and as a Linux evdev key code
// for XTEST on X11 (an X keycode is the evdev code + 8 under the evdev keymap every current
// X server loads).
//
// Both tables cover the same usages: 0x04..0xE7 minus the gaps, among them 0x48 Pause, 0x66
// Power, 0x67 keypad equals, 0x70..0x7E, 0x82..0x86, 0x88, 0x8A..0x8F and 0x92..0xDF. Pause
// is left out because its set-1 sequence (E1 1D 45) cannot be sent as one scan code; the
// evdev table leaves it out too so that a key works the same on both desktops. A usage
// without an entry is dropped by the injector without any change to its state.
//
// Threads: constant data, read from any thread. Lifetime: static.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace pellux::host::platform {

// The first usage of the tables and their length (usages 0x04..0xE7).
inline constexpr std::uint16_t kFirstKeyUsage = 0x04;
inline constexpr std::size_t kKeyTableSize = 228;

// The modifier usages: Left Control, Shift, Alt, GUI, then the same on the right.
inline constexpr std::uint16_t kFirstModifierUsage = 0xE0;
inline constexpr std::uint16_t kLastModifierUsage = 0xE7;
constexpr bool is_modifier_usage(std::uint16_t usage) {
  return usage >= kFirstModifierUsage && usage <= kLastModifierUsage;
}

struct ScanCode {
  std::uint8_t code = 0;
  bool extended = false;  // sent with the E0 prefix (KEYEVENTF_EXTENDEDKEY)
  bool operator==(const ScanCode&) const = default;
};

// One table entry, indexed by usage - kFirstKeyUsage. `mapped` false marks a gap.
struct KeyEntry {
  bool mapped = false;
  ScanCode scan{};
  std::uint16_t evdev = 0;
};

// The whole table, for callers that walk it (tests, a keymap check).
const std::array<KeyEntry, kKeyTableSize>& key_table();

// The scan code of `usage`, or nothing for an unmapped usage (also outside 0x04..0xE7).
std::optional<ScanCode> scan_code(std::uint16_t usage);

// The evdev key code of `usage` (linux/input-event-codes.h), or nothing when unmapped.
std::optional<std::uint16_t> evdev_code(std::uint16_t usage);

}  // namespace pellux::host::platform
