#include "win/shell/firewall.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "i18n/tr.h"
#include "log/log.h"
#include "os/text_win.h"
#include "platform/tray_commands.h"
#include "shell/firewall_dialogue.h"
#include "win/shell/message_box.h"

namespace pellux::host::win {
namespace {

std::wstring powershell_path() {
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring folder =
      n > 0 && n < MAX_PATH ? std::wstring(system, n) : L"C:\\Windows\\System32";
  return folder + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
}

std::optional<std::uint32_t> run_elevated(const std::string& parameters) {
  const std::wstring program = powershell_path();
  const std::wstring args = os::to_wide(parameters).value_or(L"");
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = args.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info) || info.hProcess == nullptr) return std::nullopt;
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hProcess);
  return code;
}

// PowerShell without a window, its standard output read to the end.
std::optional<std::string> network_category() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return std::nullopt;
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const std::wstring program = powershell_path();
  std::wstring command =
      L"\"" + program +
      L"\" -NoProfile -NonInteractive -Command \"(Get-NetConnectionProfile).NetworkCategory\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = nullptr;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  ::CloseHandle(write_end);
  if (!started) {
    ::CloseHandle(read_end);
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  DWORD got = 0;
  // The answer is a word or two per profile; more than this is not an answer.
  while (output.size() < 65536 && ::ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) &&
         got > 0) {
    output.append(buffer, got);
  }
  ::CloseHandle(read_end);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return output;
}

void show(shell::FirewallMessage message) {
  switch (message) {
    case shell::FirewallMessage::kNotChanged:
      show_notice(i18n::tr(msg::kFirewallUnchanged), platform::kQuestionTitle,
                  NoticeIcon::kWarning);
      break;
    case shell::FirewallMessage::kDone:
      show_notice(i18n::tr(msg::kFirewallDone), platform::kQuestionTitle, NoticeIcon::kInformation);
      break;
    case shell::FirewallMessage::kPublicNetwork:
      show_notice(i18n::tr(msg::kFirewallPublicNetwork), platform::kQuestionTitle,
                  NoticeIcon::kWarning);
      break;
  }
}

}  // namespace

void ensure_firewall_rule(store::SettingsStore& settings, const std::filesystem::path& program,
                          bool forced) {
  shell::FirewallPorts ports;
  ports.ask = [] {
    return show_notice(i18n::tr(msg::kFirewallExplain), platform::kQuestionTitle,
                       NoticeIcon::kInformation, true) == IDOK;
  };
  ports.run_elevated = run_elevated;
  ports.network_category = network_category;
  ports.show = show;
  ports.log = [](std::string_view line) { log(line); };
  const std::string path = os::from_wide(program.wstring()).value_or(program.string());
  shell::ensure_firewall_rule(settings, path, forced, ports);
}

}  // namespace pellux::host::win
