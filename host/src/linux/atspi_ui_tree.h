// The UI tree of the active window through AT-SPI 2 (libatspi), for DesktopPlatform
// operation 20: the window whose state set holds ACTIVE among the windows of the
// applications registered on the accessibility bus, walked with the bounded walk of
// platform/ui_tree_walk.h. docs/linux-desktop-uitree.md describes the mapping.
//
// Errors (the texts the automation channel sends on):
//   "無法啟動 UI Automation：{}"   the accessibility bus can't be reached (retried on the
//                                  next request, so a bus that starts later is found);
//   "目前沒有最前方的視窗（可能停在登入畫面或鎖定畫面）"   no window is active;
//   "無法讀取視窗：{}"             the active window's element can't be read;
//   "無法讀取介面：{}"             the active window's children can't be listed (what
//                                  UI Automation's control-view walker stands for here).
// Reads of single elements never fail the request (see ui_tree_walk.h).
//
// Time: every libatspi call has an 800 ms time-out, also for applications that started a
// moment ago (libatspi otherwise allows them 15 s); a call that uses it up ends the search
// or the walk for that application (atspi_element.h). A request thus takes at most the
// walk's 4 s plus about one time-out, plus one more per unresponsive application met while
// looking for the active window, itself bounded by the same 4 s.
//
// Threads: libatspi is not thread-safe and keeps process-wide state, so every call into it
// runs on one thread, "vc-atspi", which also dispatches the accessibility bus between
// requests (a private GMainContext: the default one may belong to a GTK main loop).
// read_ui_tree may be called from any thread, also at the same time; requests are served
// one after the other. Lifetime: the platform creates one object and keeps it; the
// destructor lets the requests already posted finish and joins the thread. libatspi's
// connection itself stays for the life of the process, and so does the context; objects
// made one after another (as the tests do) share them, and two at once serve their
// requests in turn on whichever of their threads runs the context.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui_tree.h"
#include "platform/ui_tree_texts.h"
#include "platform/ui_tree_walk.h"

namespace pellux::host::linux_desktop {

inline constexpr std::chrono::milliseconds kAtspiCallTimeout{800};

using platform::kCannotReadInterface;
using platform::kCannotReadWindow;
using platform::kCannotStartUiAutomation;
using platform::kNoForegroundWindow;

class AtspiUiTree {
 public:
  AtspiUiTree();
  ~AtspiUiTree();
  AtspiUiTree(const AtspiUiTree&) = delete;
  AtspiUiTree& operator=(const AtspiUiTree&) = delete;

  // The active window's name (its application's name when the window has none) and its
  // tree, frames relative to `main_display_origin` (platform::main_display_origin).
  // Blocks until the request has been served.
  std::expected<platform::UiTree, std::string> read_ui_tree(
      platform::DesktopPoint main_display_origin);

 private:
  struct Loop;
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace pellux::host::linux_desktop
