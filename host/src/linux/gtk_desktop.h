// The host's user interface on a GTK desktop, and the main loop that carries it: the tray
// icon with its menu, the Yes/No questions, the pairing consent dialog and the countdown
// window, all on the main thread.
//
// Start-up (main_posix.cpp):
//   1. open() before start_host: GTK takes the display (DISPLAY). Without one the host runs
//      headless; the error says why.
//   2. the platform's pairing consent (operation 13) calls pairing_consent from the
//      pairing's consent thread; it is shown once the loop runs.
//   3. run() on the main thread after start_host: the tray icon, the start notification
//      "Pellux Remote is running", a one-second timer (countdown refresh, tray menu), and
//      the loop until "Quit Pellux Remote" or SIGINT / SIGTERM (g_unix_signal_add: the
//      signals must be unblocked on the main thread while it runs); then the icon is removed
//      and run returns why it ended. The caller then ends the process as for a signal.
//
// Threads: open and run on the main thread; pairing_consent from any thread. Lifetime: one
// object for the process (GTK cannot be opened twice).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "linux/gtk_consent.h"
#include "linux/gtk_questions.h"
#include "linux/gtk_tray.h"
#include "platform/consent.h"
#include "shell/desktop_shell.h"
#include "session/host_state.h"

typedef struct _GMainLoop GMainLoop;

namespace pellux::host::linux_desktop {

class GtkCountdown;

using StopReason = shell::ShellStop;

struct DesktopOptions {
  NotifyFunction notify;  // desktop notifications (the start balloon, the consent balloon)
  // The welcome of every start, which Windows shows in a message box: a notification that
  // keeps its whole text. Empty: `notify`.
  NotifyFunction notify_message;
  std::chrono::milliseconds question_timeout = kQuestionTimeout;
  // Empty: a StatusNotifierItem when a watcher is on the session bus, else XEmbed.
  std::optional<TrayKind> tray_kind;
  std::function<void()> start_firewall_installer;  // empty: the entry does nothing
  std::filesystem::path autostart_folder;          // empty: the user's (desktop_autostart.h)
  std::string executable;                          // empty: the running program
};

class GtkDesktop final : public shell::DesktopShell {
 public:
  // Error: "cannot open the display \"{}\"" with DISPLAY's value.
  static std::expected<std::shared_ptr<GtkDesktop>, std::string> open(DesktopOptions options);

  explicit GtkDesktop(DesktopOptions options);
  ~GtkDesktop() override;
  GtkDesktop(const GtkDesktop&) = delete;
  GtkDesktop& operator=(const GtkDesktop&) = delete;

  platform::ConsentAnswer pairing_consent(std::string_view device_name,
                                          std::string_view confirmation_number,
                                          std::optional<std::uint32_t> requested_seconds) const;

  // Runs the tray until Quit or a signal (see above).
  StopReason run(std::shared_ptr<session::HostState> state,
                 const std::filesystem::path& data_folder) override;
  // Ends run() as Quit does (main thread; for tests).
  void quit() override;

  // For tests, while run() runs: the tray and the countdown window.
  GtkTray* tray() const { return tray_; }
  GtkCountdown* countdown() const { return countdown_; }
  const GtkQuestions& questions() const { return questions_; }

 private:
  DesktopOptions options_;
  GtkQuestions questions_;
  GtkConsent consent_;
  GMainLoop* loop_ = nullptr;
  StopReason reason_ = StopReason::kQuit;
  GtkTray* tray_ = nullptr;            // owned by run()
  GtkCountdown* countdown_ = nullptr;  // owned by run()
};

}  // namespace pellux::host::linux_desktop
