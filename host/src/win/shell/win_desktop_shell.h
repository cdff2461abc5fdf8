// The desktop shell on Windows (shell/desktop_shell.h): the hidden tray window
// "PelluxRemoteTray" with timer 1 and the notification icon, the balloon "Pellux Remote is
// running", the welcome thread "vc-welcome" (the welcome box, then the firewall check's
// automatic form), and the message loop until WM_QUIT. A tray window that can't be made
// stops start-up: "window" is logged and the process ends with exit code 1.
//
// Threads: run and quit on the main thread.
#pragma once

#include <filesystem>
#include <functional>

#include "shell/desktop_shell.h"

namespace pellux::host::win {

class WinDesktopShell final : public shell::DesktopShell {
 public:
  // `program` is this executable (the Run value, the firewall rule).
  explicit WinDesktopShell(std::filesystem::path program) : program_(std::move(program)) {}

  shell::ShellStop run(std::shared_ptr<session::HostState> state,
                       const std::filesystem::path& data_folder) override;
  void quit() override;

 private:
  std::filesystem::path program_;
};

}  // namespace pellux::host::win
