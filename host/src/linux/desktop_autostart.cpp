#include "linux/desktop_autostart.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "common/bytes.h"
#include "os/environment.h"
#include "os/private_file.h"
#include "os/user_paths.h"

namespace pellux::host::linux_desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxEntrySize = 64 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string error_text(const std::error_code& error) { return error.message(); }

}  // namespace

std::string exec_argument(std::string_view argument) {
  // Inside out: field codes, then quoting, then the string escapes (a reader undoes them
  // in the opposite order).
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  out.reserve(quoted.size() * 2);
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::expected<std::string, std::string> autostart_entry_text(std::string_view program) {
  if (!os::is_valid_utf8(program)) {
    return std::unexpected(std::string("autostart: the program's path is not valid UTF-8"));
  }
  for (char c : program) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t' && c != '\r') || u == 0x7F) {
      return std::unexpected(std::string("autostart: the program's path holds a control character"));
    }
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pellux Remote\n"
         "Exec=" + exec_argument(program) + "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_entry_active(std::string_view text) {
  bool in_main_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = trim(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::expected<AutostartPaths, std::string> system_autostart_paths() {
  const fs::path config =
      os::xdg_config_home(os::env_text("XDG_CONFIG_HOME"), os::env_text("HOME"));
  if (!config.is_absolute()) return std::unexpected(std::string("autostart: no home folder"));
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("autostart: /proc/self/exe: " + error_text(error));
  // After an upgrade replaced the file we run from, the kernel names it "<path> (deleted)";
  // the new file at the old path is the one to start at the next login.
  static constexpr std::string_view kDeleted = " (deleted)";
  const std::string text = program.string();
  if (text.ends_with(kDeleted) && !fs::exists(program, error)) {
    program = text.substr(0, text.size() - kDeleted.size());
  }
  return AutostartPaths{config / "autostart", program};
}

bool autostart_enabled(const fs::path& folder) {
  std::ifstream in(folder / kAutostartEntry, std::ios::binary);
  if (!in) return false;
  std::string text;
  text.resize(kMaxEntrySize);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return autostart_entry_active(text);
}

std::expected<void, std::string> set_autostart(bool on, const AutostartPaths& paths) {
  const fs::path entry = paths.folder / kAutostartEntry;
  std::error_code error;
  if (on) {
    auto text = autostart_entry_text(paths.program.string());
    if (!text) return std::unexpected(text.error());
    fs::create_directories(paths.folder, error);
    if (error) {
      return std::unexpected("autostart: create " + paths.folder.string() + ": " +
                             error_text(error));
    }
    if (auto written = os::write_file_atomic(entry, proto::as_bytes(*text), os::Private::no);
        !written) {
      return std::unexpected("autostart: " + written.error());
    }
  } else {
    fs::remove(entry, error);
    if (error) return std::unexpected("autostart: remove " + entry.string() + ": " + error_text(error));
  }
  const fs::path legacy = paths.folder / kLegacyAutostartEntry;
  fs::remove(legacy, error);
  if (error) return std::unexpected("autostart: remove " + legacy.string() + ": " + error_text(error));
  return {};
}

bool autostart_enabled() {
  auto paths = system_autostart_paths();
  return paths && autostart_enabled(paths->folder);
}

std::expected<void, std::string> set_autostart(bool on) {
  auto paths = system_autostart_paths();
  if (!paths) return std::unexpected(paths.error());
  return set_autostart(on, *paths);
}

}  // namespace pellux::host::linux_desktop
