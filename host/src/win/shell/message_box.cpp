#include "win/shell/message_box.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/thread_name.h"
#include "os/text_win.h"

namespace pellux::host::win {
namespace {

std::wstring wide(std::string_view text) { return os::to_wide(text).value_or(L"?"); }

// The dialog class of every MessageBoxW window.
constexpr const wchar_t* kDialogClass = L"#32770";

}  // namespace

int show_notice(std::string_view text, std::string_view title, NoticeIcon icon, bool ok_cancel) {
  const UINT flags = (ok_cancel ? MB_OKCANCEL : MB_OK) | MB_TOPMOST | MB_SETFOREGROUND |
                     (icon == NoticeIcon::kWarning ? MB_ICONWARNING : MB_ICONINFORMATION);
  return ::MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), flags);
}

bool ask_yes_no(std::string_view text, std::string_view title, bool warning, HWND owner,
                std::chrono::milliseconds timeout) {
  const std::wstring caption = wide(title);
  struct Watch {
    std::mutex mutex;
    std::condition_variable answered_cv;
    bool answered = false;
  } watch;
  // The watch presses No after the time-out unless the box was answered first; it is
  // joined before this function returns, so it never outlives `watch`.
  std::thread watcher([&watch, &caption, timeout] {
    proto::set_current_thread_name("vc-question");
    std::unique_lock lock(watch.mutex);
    if (watch.answered_cv.wait_for(lock, timeout, [&watch] { return watch.answered; })) return;
    if (HWND box = ::FindWindowW(kDialogClass, caption.c_str())) {
      ::PostMessageW(box, WM_COMMAND, IDNO, 0);
    }
  });
  const UINT flags = MB_YESNO | MB_DEFBUTTON2 | MB_TOPMOST | MB_SETFOREGROUND |
                     (owner == nullptr ? MB_SYSTEMMODAL : 0u) |
                     (warning ? MB_ICONWARNING : MB_ICONQUESTION);
  const int answer = ::MessageBoxW(owner, wide(text).c_str(), caption.c_str(), flags);
  {
    std::lock_guard lock(watch.mutex);
    watch.answered = true;
  }
  watch.answered_cv.notify_all();
  watcher.join();
  return answer == IDYES;
}

bool ask_plain_yes_no(std::string_view text, std::string_view title, bool warning, HWND owner,
                      bool topmost) {
  const UINT flags = MB_YESNO | MB_DEFBUTTON2 | (warning ? MB_ICONWARNING : MB_ICONQUESTION) |
                     (topmost ? MB_TOPMOST : 0u);
  return ::MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), flags) == IDYES;
}

}  // namespace pellux::host::win
