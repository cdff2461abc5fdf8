// The desktop's user interface as the program's entry point drives it, the same on both
// systems: after start-up, run() shows the tray icon with its menu, the start notification
// "Pellux Remote is running" (and, on Windows, the welcome box), hosts the countdown window
// of time-limited help, and carries the desktop's loop until the user quits from the tray
// (or, on Linux, SIGINT / SIGTERM arrive); it returns why it ended, and the entry point then
// ends the process without joining any thread.
//
// Implementations: linux/gtk_desktop.h (GTK 3) and win/shell/win_desktop_shell.h (the tray
// window "PelluxRemoteTray" and its message loop).
//
// Threads: run and quit on the main thread. Lifetime: one for the process.
#pragma once

#include <filesystem>
#include <memory>

#include "session/host_state.h"

namespace pellux::host::shell {

enum class ShellStop { kQuit, kSigint, kSigterm };

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Steps 19 to 22 of start-up, until Quit; the tray icon is gone when it returns.
  virtual ShellStop run(std::shared_ptr<session::HostState> state,
                        const std::filesystem::path& data_folder) = 0;
  // Ends run() as "Quit Pellux Remote" does.
  virtual void quit() = 0;
};

}  // namespace pellux::host::shell
