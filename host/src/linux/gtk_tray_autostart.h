// "Start automatically at login" on a Linux desktop: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/pellux-remote.desktop (~/.config when unset), which desktop
// sessions run at login. The entry exists or it does not; toggling writes or deletes it.
//
// Threads: any thread; plain file operations. Failures are ignored (the menu entry then
// shows the unchanged state at its next build).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pellux::host::linux_desktop {

// The entry's path for this user.
std::filesystem::path autostart_entry_path();

// The desktop entry that starts `executable`. Its Exec value quotes the path as the
// Desktop Entry Specification asks ("\"", "`", "$" and "\\" escaped inside the quotes,
// "%" doubled, and the key file's own escape of "\\").
std::string autostart_entry_text(std::string_view executable);

bool autostart_present(const std::filesystem::path& entry);
// Deletes the entry when present; otherwise writes it for `executable`.
void toggle_autostart(const std::filesystem::path& entry, std::string_view executable);

// The running program's path (/proc/self/exe), empty when unknown.
std::string current_executable();

}  // namespace pellux::host::linux_desktop
