// The login autostart entry: the value "Pellux Remote" (REG_SZ, the program's path in double
// quotes) under HKCU\Software\Microsoft\Windows\CurrentVersion\Run. Every change also
// deletes the value "Velocane" that older versions wrote, so that at most one entry starts
// the host.
//
// Threads: any thread (the registry serialises). Failures are ignored, as the tray's menu
// entries ignore them: the check mark shows the state the registry really has.
#pragma once

#include <filesystem>
#include <string>

namespace pellux::host::win {

inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kRunValue = L"Pellux Remote";
inline constexpr const wchar_t* kLegacyRunValue = L"Velocane";

bool run_value_exists();
// Writes "\"<program>\"" and deletes the legacy value.
void write_run_value(const std::filesystem::path& program);
// Deletes both values.
void remove_run_value();

}  // namespace pellux::host::win
