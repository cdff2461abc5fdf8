#include "win/shell/win_desktop_shell.h"

#include <windows.h>

#include <string>
#include <thread>

#include "common/thread_name.h"
#include "i18n/tr.h"
#include "log/log.h"
#include "net/local_addresses.h"
#include "platform/tray_commands.h"
#include "win/shell/firewall.h"
#include "win/shell/message_box.h"
#include "win/shell/tray_window.h"

namespace pellux::host::win {

shell::ShellStop WinDesktopShell::run(std::shared_ptr<session::HostState> state,
                                      const std::filesystem::path& data_folder) {
  // Steps 19 and 20.
  TrayOptions options;
  options.data_folder = data_folder;
  options.executable = program_;
  options.start_firewall_installer = [state, program = program_] {
    std::thread([state, program] {
      proto::set_current_thread_name("vc-firewall");
      ensure_firewall_rule(*state->settings, program, true);
    }).detach();
  };
  auto tray = TrayWindow::create(state, std::move(options));
  if (!tray) {
    log(tray.error());
    std::fflush(nullptr);
    ::ExitProcess(1);
  }
  (*tray)->show_balloon(i18n::tr(msg::kRunningTitle),
                        i18n::tr(msg::kRunningText, {state->host_id}));

  // Step 21: the welcome box on every start, then the automatic firewall check.
  std::thread([state, program = program_] {
    proto::set_current_thread_name("vc-welcome");
    const std::string text = i18n::tr(
        msg::kWelcome, {state->host_id, net::local_address_text(), std::to_string(state->port)});
    show_notice(text, platform::kQuestionTitle, NoticeIcon::kInformation);
    ensure_firewall_rule(*state->settings, program, false);
  }).detach();

  // Step 22; the icon leaves the notification area when the loop ends.
  (*tray)->run_loop();
  return shell::ShellStop::kQuit;
}

void WinDesktopShell::quit() { ::PostQuitMessage(0); }

}  // namespace pellux::host::win
