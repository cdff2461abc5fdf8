// PelluxRemoteHost.exe: the host on a Windows desktop, a GUI-subsystem program without a
// console that lives in the notification area. It takes no command-line arguments.
//
// wWinMain runs the start-up steps in their order: 1 (DLL loading from System32 only) and
// 2 (the named mutex "Local\PelluxRemoteHostSingleInstance"; a second start shows "Pellux
// Remote is already running…" and exits 0) here, 3 to 18 in start_host (host_startup.h),
// 10 (per-monitor DPI awareness v2) just before it, then 19 to 22 in the desktop shell
// (win/shell/win_desktop_shell.h: the tray window, the balloon, the welcome box, the message
// loop until "Quit Pellux Remote"). Step 23 ends the process with code 0 without joining any
// thread.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "i18n/tr.h"
#include "log/log.h"
#include "main/host_startup.h"
#include "os/environment.h"
#include "os/single_instance.h"
#include "os/user_paths.h"
#include "platform/tray_commands.h"
#include "shell/desktop_shell.h"
#include "win/shell/message_box.h"
#include "win/shell/win_desktop_shell.h"
#include "win/win_platform.h"

namespace {

using namespace pellux::host;

// Ends the process at once: detached threads may still use what static destructors would
// destroy. stdio holds no text of ours (the log writes straight through), but is flushed.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

// SetProcessDpiAwarenessContext is Windows 10 1703's; looked up so that older systems start.
void declare_dpi_awareness() {
  using Fn = BOOL(WINAPI*)(HANDLE);
  const auto set = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2; a failure (an older system, a manifest that
  // already chose) is ignored.
  if (set != nullptr) set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
}

int run() {
  // Step 1; a failure (a system without the call) is ignored.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

  // Step 2. The handle is never closed: it lives as long as the process.
  static auto instance = os::acquire_single_instance({});
  if (startup::another_instance_runs(instance, [](std::string_view line) { log(line); })) {
    win::show_notice(i18n::tr(msg::kAlreadyRunning), platform::kQuestionTitle,
                     win::NoticeIcon::kInformation);
    return 0;
  }

  // Step 10, ahead of the platform and of every window.
  declare_dpi_awareness();

  startup::HostServices services;
  services.env = [](std::string_view name) { return os::env_text(name); };
  services.data_folder_parent = os::data_folder_parent();
  services.make_platform = [](std::shared_ptr<std::atomic<bool>> keep_awake) {
    return std::make_shared<win::WinPlatform>(std::move(keep_awake));
  };
  auto host = startup::start_host(std::move(services));
  if (!host) {
    log(host.error());
    end_process(1);
  }

  const auto executable = os::executable_path();
  if (!executable) log(executable.error());

  // Steps 19 to 22, then 23.
  win::WinDesktopShell desktop(executable ? *executable : std::filesystem::path());
  shell::DesktopShell& desktop_shell = desktop;
  (void)desktop_shell.run(host->state, host->data_folder);
  end_process(0);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return run(); }
