// "Start automatically at login" on a Linux desktop: an XDG autostart entry, the counterpart
// of the "Pellux Remote" value under the Windows Run key.
//
// The entry is <XDG config home>/autostart/pellux-remote.desktop ($XDG_CONFIG_HOME when it
// is absolute, else ~/.config), a Desktop Entry of Type=Application named "Pellux Remote"
// whose Exec is the running executable's path (/proc/self/exe), quoted and escaped by the
// Desktop Entry rules so that any path (spaces, quotes, backslashes, '$', '%') starts this
// very program and nothing else, and X-GNOME-Autostart-enabled=true. Every change of the
// setting also removes the entry "velocane.desktop" of the program's older name, as the
// Windows side deletes the "Velocane" value. The entry is written whole or not at all
// (os/private_file.h's atomic replacement).
//
// The setting counts as on while the entry exists and the user's desktop has not switched
// it off in that file (Hidden=true, or X-GNOME-Autostart-enabled=false as GNOME's startup
// preferences write it); turning it on writes the entry anew.
//
// Threads: the functions are reentrant; the tray calls them on its own thread. Two callers
// changing the setting at once must be serialised by the caller.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pellux::host::linux_desktop {

inline constexpr const char* kAutostartEntry = "pellux-remote.desktop";
inline constexpr const char* kLegacyAutostartEntry = "velocane.desktop";

// ---- Pure rules ----

// One argument of an Exec key, as it is written in the file: '%' doubled (field codes are
// expanded after unquoting), the whole argument in double quotes with '"', '`', '$' and '\'
// preceded by a backslash, and then the string escapes of every value (a backslash doubled;
// line feed, tab and carriage return as \n, \t, \r). So a literal backslash takes four
// backslashes and a literal '$' is "\\$", as the Desktop Entry rules spell out.
std::string exec_argument(std::string_view argument);

// The whole autostart entry for the program at `program` (UTF-8). Errors:
// "autostart: the program's path is not valid UTF-8", "autostart: the program's path holds
// a control character" (Desktop Entry values can carry neither).
std::expected<std::string, std::string> autostart_entry_text(std::string_view program);

// Whether an autostart entry's text leaves it in force: false when its [Desktop Entry] group
// says Hidden=true or X-GNOME-Autostart-enabled=false.
bool autostart_entry_active(std::string_view text);

// ---- The setting ----

struct AutostartPaths {
  std::filesystem::path folder;   // the autostart folder
  std::filesystem::path program;  // the executable the entry starts
};

// The autostart folder of this user (XDG_CONFIG_HOME, HOME) and the running executable.
// Errors: "autostart: no home folder", "autostart: /proc/self/exe: <reason>".
std::expected<AutostartPaths, std::string> system_autostart_paths();

bool autostart_enabled(const std::filesystem::path& folder);
// Writes the entry (on) or removes it (off); removes the legacy entry in both cases.
// Errors name the failing step, e.g. "autostart: create /x/autostart: Permission denied".
std::expected<void, std::string> set_autostart(bool on, const AutostartPaths& paths);

// The same for this user and this executable.
bool autostart_enabled();
std::expected<void, std::string> set_autostart(bool on);

}  // namespace pellux::host::linux_desktop
