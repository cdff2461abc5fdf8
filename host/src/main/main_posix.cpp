// pellux-host: the host on a Linux desktop. It takes no command-line arguments.
//
// The entry point wires the start-up steps (host_startup.h) to the system and then runs
// the desktop: with a display, the GTK main loop with the tray (linux/gtk_desktop.h) until
// "Quit Pellux Remote", SIGINT or SIGTERM; without one (no DISPLAY, or GTK cannot open it,
// which is logged), a plain wait for SIGINT or SIGTERM. Both signals are blocked before the
// first thread starts, so every thread inherits the mask; only the main thread receives
// them, through sigwait, or through GLib's signal sources once it unblocks them for its
// loop. Helper programs get a clean mask from os/child_process. The end is step 23, the
// same for Quit and for a signal: the router's port mapping is removed (when one is known),
// the tray icon is removed, and the process exits with
// code 0 without joining its threads or tearing anything else down; sessions, sockets and
// the lock end with the process.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "i18n/tr.h"
#include "linux/gtk_desktop.h"
#include "linux/gtk_message.h"
#include "linux/desktop_notify.h"
#include "linux/linux_platform.h"
#include "log/log.h"
#include "main/host_startup.h"
#include "net/port_mapping.h"
#include "os/environment.h"
#include "os/single_instance.h"
#include "os/user_paths.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

// The leak check that the sanitizer build runs at the end (end_process) would otherwise
// report fontconfig's process-wide cache of the font patterns Pango loaded for the tray
// menu and the dialogs: fontconfig frees it only in FcFini, which nothing may call while GTK
// can still draw. Without this, "Quit Pellux Remote" ends that build with exit code 1.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

namespace {

using namespace pellux::host;

// Ends the process at once: no static destructors run while detached threads may still be
// using what they would destroy. Everything written so far is flushed first (the log
// writes straight to its descriptors; stdio may hold buffered text).
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // _Exit skips the leak check that sanitizer builds run at exit; run it here, while the
  // threads' stacks still hold what they use.
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}

int run() {
  // Every write to a peer that has gone away must fail with EPIPE, not end the process:
  // the log writes to standard error, which may be a pipe whose reader (a launcher, a
  // terminal that closed) is gone, and sockets and helpers' pipes are written on many
  // threads. Set before the first thread starts, so no write ever runs under the default.
  signal(SIGPIPE, SIG_IGN);

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Step 1 (restricting DLL loading) has no counterpart here.
  // Step 2: one host per user session. The lock is never released; it ends with the process.
  // Without XDG_RUNTIME_DIR the lock lives beside the data folder, in its parent, which a
  // fresh account may not have yet; the data folder itself is left for step 3, which may
  // rename a legacy one into place.
  const std::filesystem::path parent = os::data_folder_parent();
  std::error_code parent_error;
  std::filesystem::create_directories(parent, parent_error);
  auto instance = os::acquire_single_instance(parent);
  if (startup::another_instance_runs(instance, [](std::string_view line) { log(line); })) {
    // A start from a desktop launcher has nobody reading standard error: the message is also
    // shown on the desktop, as the Windows host's message box, and the process ends once the
    // user has closed it.
    const std::string text = i18n::tr(msg::kAlreadyRunning);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    (void)linux_desktop::show_message_and_wait(text, "Pellux Remote");
    return 0;
  }

  // The display is taken before the threads start, so that GTK is set up once, on the
  // main thread, before anything could ask a question.
  linux_desktop::DesktopOptions desktop_options;
  desktop_options.notify = [](std::string_view title, std::string_view text) {
    linux_desktop::notify(title, text);
  };
  desktop_options.notify_message = [](std::string_view title, std::string_view text) {
    linux_desktop::notify_message(title, text);
  };
  auto desktop = linux_desktop::GtkDesktop::open(std::move(desktop_options));

  startup::HostServices services;
  services.env = [](std::string_view name) { return os::env_text(name); };
  services.data_folder_parent = parent;
  // With a desktop, the user answers pairing on screen and sees notifications; without
  // one, pairing is declined and notifications go to the log.
  std::shared_ptr<linux_desktop::GtkDesktop> gtk = desktop ? *desktop : nullptr;
  services.make_platform = [gtk](std::shared_ptr<std::atomic<bool>> keep_awake) {
    linux_desktop::LinuxPlatformOptions options;
    if (gtk) {
      options.consent = [gtk](std::string_view name, std::string_view number,
                              std::optional<std::uint32_t> seconds) {
        return gtk->pairing_consent(name, number, seconds);
      };
      options.notify = [](std::string_view text) { linux_desktop::tray_notification(text); };
    }
    return std::make_shared<linux_desktop::LinuxPlatform>(std::move(keep_awake),
                                                          std::move(options));
  };
  auto host = startup::start_host(std::move(services));
  if (!host) {
    log(host.error());
    end_process(1);
  }

  // Steps 19 to 22: the tray and its loop; without a display the signal stands in for
  // the tray's Quit. (Logged here, once host.log is open.)
  if (!desktop) log(fmt::format("desktop: {}; running without the tray", desktop.error()));
  if (desktop) {
    shell::DesktopShell& desktop_shell = **desktop;
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    const auto reason = desktop_shell.run(host->state, host->data_folder);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    if (reason != linux_desktop::StopReason::kQuit) {
      log(fmt::format("stopping on {}",
                      reason == linux_desktop::StopReason::kSigterm ? "SIGTERM" : "SIGINT"));
    }
  } else {
    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {
    }
    log(fmt::format("stopping on {}", received == SIGTERM ? "SIGTERM" : "SIGINT"));
  }

  // A signal stands in for the tray's Quit here too: the router's port mapping goes first
  // (after Quit the tray has removed it already, and this finds nothing left to remove).
  net::remove_port_mapping_at_quit();

  // Step 23.
  end_process(0);
}

}  // namespace

int main() { return run(); }
