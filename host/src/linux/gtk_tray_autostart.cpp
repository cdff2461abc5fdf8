/*
 * Manages the per-user autostart entry, whose presence on disk is the whole state: nothing is
 * cached, so a toggle looks at the file and does the opposite. The entry's text passes the
 * executable's path through two rounds of escaping, one for the Exec quoting and one for the key
 * file.
 */
#include "linux/gtk_tray_autostart.h"

#include <glib.h>

#include <fstream>
#include <system_error>

namespace pellux::host::linux_desktop {

std::filesystem::path autostart_entry_path() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / "pellux-remote.desktop";
}

std::string autostart_entry_text(std::string_view executable) {
  // The quoted argument first, by the Exec key's rules...
  std::string quoted = "\"";
  for (char c : executable) {
    // For example /opt/a$b gets one backslash before the $ here and two after the second pass; a
    // backslash in the path itself ends up as four.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // ...then the whole value by the key file's rules, where a backslash is "\\".
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pellux Remote\n"
         "Exec=" + value + "\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_present(const std::filesystem::path& entry) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as absent.
  return std::filesystem::is_regular_file(entry, ec);
}

void toggle_autostart(const std::filesystem::path& entry, std::string_view executable) {
  std::error_code ec;
  if (autostart_present(entry)) {
    std::filesystem::remove(entry, ec);
    return;
  }
  // The stream creates the file but not its folder, which may not exist yet.
  std::filesystem::create_directories(entry.parent_path(), ec);
  std::ofstream out(entry, std::ios::binary | std::ios::trunc);
  out << autostart_entry_text(executable);
}

std::string current_executable() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace pellux::host::linux_desktop
