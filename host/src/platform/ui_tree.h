// The user-interface tree of the foreground application, for the automation channel.
#pragma once

#include <string>
#include <string_view>

#include "msg/records.h"

namespace pellux::host::platform {

// The errors operation 20 gives, on every system, as the automation channel sends them on.
// They exist in this one language only (agents match them as they stand); "{}" is the
// system's own text.
inline constexpr std::string_view kNoForegroundWindow =
    "目前沒有最前方的視窗（可能停在登入畫面或鎖定畫面）";  // no window is in front now
inline constexpr std::string_view kCannotStartUiAutomation =
    "無法啟動 UI Automation：{}";  // the accessibility service can't be started or reached
inline constexpr std::string_view kCannotReadWindow =
    "無法讀取視窗：{}";  // the foreground window's element can't be read
inline constexpr std::string_view kCannotReadInterface =
    "無法讀取介面：{}";  // the window's elements can't be walked

struct UiTree {
  std::string app;     // the foreground window's name; empty when it can't be read
  proto::UiNode tree;  // bounded: at most 1200 nodes, 14 levels below the root, 4 s of walk
  bool operator==(const UiTree&) const = default;
};

}  // namespace pellux::host::platform
