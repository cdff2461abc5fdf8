// The host's Yes/No questions on the GTK desktop ("ask yes/no"): a GtkMessageDialog with
// Yes and No, No the default, kept above other windows and marked urgent, and not modal, so
// that the tray and the countdown window stay usable while it is open. A question left
// unanswered for the time-out (120 s in the program) counts as No and its dialog closes.
// Closing the dialog through the window manager is a No as well.
//
// Threads: ask() may be called from any thread. From another thread the dialog is created
// on the main loop (g_main_context_invoke on the default context) and the caller blocks
// until it is answered; on the main thread itself a nested main loop runs until then, so
// the one-second timers (countdown, tray) keep running. The main loop must be running
// for a question from another thread to be shown. Lifetime: one object for the process,
// or one per test; it holds no dialog between questions.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/tray_commands.h"

typedef struct _GtkWindow GtkWindow;

namespace pellux::host::linux_desktop {

inline constexpr std::chrono::milliseconds kQuestionTimeout = std::chrono::seconds(120);

class GtkQuestions {
 public:
  explicit GtkQuestions(std::chrono::milliseconds timeout = kQuestionTimeout) : timeout_(timeout) {}

  // True for Yes. `parent`, when given, is the window the dialog belongs to (main thread
  // only).
  bool ask(std::string_view text, std::string_view title,
           platform::QuestionIcon icon = platform::QuestionIcon::kQuestion,
           GtkWindow* parent = nullptr) const;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace pellux::host::linux_desktop
