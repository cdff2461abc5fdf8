// The foreground window's UI tree through UI Automation: CUIAutomation (in-process), the
// window's element (ElementFromHandle), the control-view walker, and the portable walk of
// platform/ui_tree_walk.h over elements read on the same thread.
//
// Each request runs on a thread of its own, "vc-uia", in the multithreaded apartment
// (CoInitializeEx(COINIT_MULTITHREADED)), joined before the call returns: the session
// thread's own COM state is never touched, and an MTA thread receives UI Automation's
// calls from other processes without a message loop.
//
// Errors (platform/ui_tree_texts.h): no foreground window; "無法啟動 UI Automation：{}",
// "無法讀取視窗：{}", "無法讀取介面：{}" with the system's text of the failing HRESULT.
//
// mingw-w64's uiautomationclient.h lacks IUIAutomation and its element and walker
// interfaces, so uia_interfaces.h declares the part of them this reader calls, in their
// documented vtable order.
#pragma once

#include <expected>
#include <string>

#include "platform/ui_tree.h"
#include "platform/ui_tree_walk.h"

namespace pellux::host::win {

std::expected<platform::UiTree, std::string> read_uia_tree(platform::DesktopPoint origin);

}  // namespace pellux::host::win
