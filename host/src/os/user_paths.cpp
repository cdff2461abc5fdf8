/*
 * Decides folders from values handed in by the caller, without touching the environment or the
 * disk. xdg_data_folder_parent tries APPDATA and then defers to xdg_config_home, while
 * user_dirs_download_dir scans the text of a user-dirs.dirs file line by line. Their results are
 * built through path_from_utf8, apart from the plain "." fallback.
 */
#include "os/user_paths.h"

#include <string>
#include <vector>

namespace pellux::host::os {

std::filesystem::path path_from_utf8(std::string_view text) {
  // A path built from char8_t text is decoded as UTF-8 whatever the system's narrow encoding is.
  const std::u8string u8(reinterpret_cast<const char8_t*>(text.data()), text.size());
  return std::filesystem::path(u8);
}

std::filesystem::path xdg_config_home(const std::optional<std::string>& xdg_config_home_env,
                                      const std::optional<std::string>& home) {
  if (xdg_config_home_env && !xdg_config_home_env->empty() && xdg_config_home_env->front() == '/') {
    return path_from_utf8(*xdg_config_home_env);
  }
  if (home && !home->empty()) return path_from_utf8(*home) / ".config";
  return std::filesystem::path(".");
}

std::filesystem::path xdg_data_folder_parent(const std::optional<std::string>& appdata,
                                             const std::optional<std::string>& xdg_config_home_env,
                                             const std::optional<std::string>& home) {
  // Unlike XDG_CONFIG_HOME, this value is taken even when it is relative.
  if (appdata && !appdata->empty()) return path_from_utf8(*appdata);
  return xdg_config_home(xdg_config_home_env, home);
}

std::optional<std::filesystem::path> user_dirs_download_dir(std::string_view text,
                                                            std::string_view home) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
  constexpr std::string_view kHomePrefix = "$HOME/";
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // Moves on before the line is parsed, so each "continue" below reaches the next line; a last
    // line without a line break is still read.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);

    auto skip_blanks = [&line] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skip_blanks();
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    skip_blanks();
    // Also rejects longer keys: "XDG_DOWNLOAD_DIRS=" leaves "S=" after the prefix.
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    skip_blanks();
    if (line.empty() || line.front() != '"') continue;
    line.remove_prefix(1);

    // For "$HOME/Downloads" and home "/home/u" this starts as "/home/u/" and the loop adds
    // "Downloads"; an absolute value keeps its slash in the line and is copied whole.
    std::string value;
    if (line.starts_with(kHomePrefix)) {
      line.remove_prefix(kHomePrefix.size());
      value.assign(home);
      value.push_back('/');
    } else if (line.empty() || line.front() != '/') {
      continue;
    }
    while (!line.empty() && line.front() != '"') {
      // Drops the backslash and copies the next character unseen by the loop test, so \" does not
      // end the value.
      if (line.front() == '\\' && line.size() > 1) line.remove_prefix(1);
      value.push_back(line.front());
      line.remove_prefix(1);
    }
    // A later entry overwrites this one, but a later line that is rejected leaves it alone.
    found = path_from_utf8(value);
  }
  return found;
}

}  // namespace pellux::host::os
