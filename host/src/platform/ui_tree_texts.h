// The UI tree's own error texts. They exist in Traditional Chinese only (they are not rows
// of the message table), the same on both desktops:
//   kNoForegroundWindow        no window is in the foreground (the sign-in or lock screen
//                              may be showing)
//   kCannotStartUiAutomation   the accessibility service can't be started, with the system's
//                              text
//   kCannotReadWindow          the foreground window's element can't be read, with the
//                              system's text
//   kCannotReadInterface       the tree walker can't be had, with the system's text
#pragma once

#include <string_view>

namespace pellux::host::platform {

inline constexpr std::string_view kNoForegroundWindow =
    "目前沒有最前方的視窗（可能停在登入畫面或鎖定畫面）";
inline constexpr std::string_view kCannotStartUiAutomation = "無法啟動 UI Automation：{}";
inline constexpr std::string_view kCannotReadWindow = "無法讀取視窗：{}";
inline constexpr std::string_view kCannotReadInterface = "無法讀取介面：{}";

}  // namespace pellux::host::platform
