// The SendInput records the Windows injector sends, as plain values so that the rules that
// make them are tested without Windows. The backend copies each into an INPUT (type
// INPUT_MOUSE or INPUT_KEYBOARD, time 0, dwExtraInfo 0, wVk 0) and sends the whole array of
// one event in one SendInput call.
//
// Threads: plain values. Lifetime: one event.
#pragma once

#include <cstdint>

namespace pellux::host::platform {

// MOUSEEVENTF_* and KEYEVENTF_* of winuser.h.
inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseHWheel = 0x1000;
inline constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;
inline constexpr std::uint32_t kMoveToFlags = kMouseMove | kMouseVirtualDesk | kMouseAbsolute;

inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyUnicode = 0x0004;
inline constexpr std::uint32_t kKeyScanCode = 0x0008;

struct MouseRecord {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  // The wheel delta for kMouseWheel / kMouseHWheel (mouseData is a DWORD that Windows reads
  // as signed), else 0.
  std::int32_t mouse_data = 0;
  std::uint32_t flags = 0;
  bool operator==(const MouseRecord&) const = default;
};

struct KeyboardRecord {
  std::uint16_t scan = 0;  // wScan: a scan code, or a UTF-16 unit with kKeyUnicode
  std::uint32_t flags = 0;
  bool operator==(const KeyboardRecord&) const = default;
};

}  // namespace pellux::host::platform
