// The host's message boxes: the plain notices (already running, welcome, the firewall's
// answers) and the Yes/No questions of pairing, the tray and the countdown.
//
// A Yes/No question counts as No once it has waited `timeout` (120 s for every caller
// except tests): a watch thread "vc-question" waits for the answer and, when none comes in
// time, finds the box by its caption (FindWindowW on the dialog class) and posts it
// WM_COMMAND IDNO, exactly what a click on No does. The box is system-modal and topmost,
// with No as the default button, so a stray Return never allows anything.
//
// Threads: any thread; each box runs its own modal loop on the calling thread.
#pragma once

#include <chrono>
#include <string_view>

#include <windows.h>

namespace pellux::host::win {

inline constexpr std::chrono::seconds kQuestionTimeout{120};

enum class NoticeIcon { kInformation, kWarning };

// MessageBoxW with one OK button (or OK and Cancel), captioned `title`, topmost and brought
// to the foreground. Returns the button pressed (IDOK, IDCANCEL).
int show_notice(std::string_view text, std::string_view title, NoticeIcon icon,
                bool ok_cancel = false);

// The Yes/No question; true for Yes. `owner` may be null; `warning` picks the warning icon
// over the question mark.
bool ask_yes_no(std::string_view text, std::string_view title, bool warning = false,
                HWND owner = nullptr, std::chrono::milliseconds timeout = kQuestionTimeout);

// A plain Yes/No question of the tray's menu or the countdown window: MB_YESNO with No as
// the default and the question or warning icon (and MB_TOPMOST when `topmost`), modal to
// `owner`, without a time limit. True for Yes.
bool ask_plain_yes_no(std::string_view text, std::string_view title, bool warning,
                      HWND owner = nullptr, bool topmost = false);

}  // namespace pellux::host::win
