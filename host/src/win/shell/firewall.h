// The firewall rule on Windows: shell/firewall_dialogue.h's steps with the message boxes
// captioned "Pellux Remote", PowerShell started elevated through ShellExecuteExW's "runas"
// verb (the system's approval prompt) and, after a success, unelevated with its output read
// through a pipe. PowerShell is "<system directory>\WindowsPowerShell\v1.0\powershell.exe"
// (C:\Windows\System32 when GetSystemDirectoryW fails).
//
// Threads: blocks the calling thread (the welcome thread, or the tray entry's "vc-firewall").
#pragma once

#include <filesystem>

#include "store/settings_store.h"

namespace pellux::host::win {

void ensure_firewall_rule(store::SettingsStore& settings, const std::filesystem::path& program,
                          bool forced);

}  // namespace pellux::host::win
