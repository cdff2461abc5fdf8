/*
 * Collects the environment, the password database and user-dirs.dirs on Linux and hands them to
 * the pure path rules. home_folder feeds both the data folder and the Downloads lookup, so they
 * agree on the home. Missing sources lead to the next fallback; only executable_path reports an
 * error text.
 */
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <limits.h>
#include <string>
#include <vector>

#include "os/environment.h"
#include "os/user_paths.h"

namespace pellux::host::os {
namespace {

// HOME, else the password database's entry of the real user.
std::optional<std::string> home_folder() {
  if (auto home = env_text("HOME"); home && !home->empty()) return home;
  // Holds the strings that entry points to; an entry too large for it counts as no home.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  // A user without an entry gives return value 0 and a null result, so both must be checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr || result->pw_dir == nullptr) {
    return std::nullopt;
  }
  // Copied because pw_dir points into the local buffer.
  std::string dir(result->pw_dir);
  if (dir.empty() || !is_valid_utf8(dir)) return std::nullopt;
  return dir;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::filesystem::path data_folder_parent() {
  return xdg_data_folder_parent(env_text("APPDATA"), env_text("XDG_CONFIG_HOME"), home_folder());
}

std::filesystem::path downloads_folder() {
  const auto home = home_folder();
  // xdg-user-dirs keeps user-dirs.dirs in the XDG configuration folder (~/.config unless
  // XDG_CONFIG_HOME says otherwise).
  const auto config = xdg_config_home(env_text("XDG_CONFIG_HOME"), home);
  // Without a home "$HOME/" cannot be expanded, so the file is not read.
  if (home) {
    if (auto text = read_small_file(config / "user-dirs.dirs")) {
      if (auto dir = user_dirs_download_dir(*text, *home)) return *dir;
    }
    // Reached when the file is unreadable or has no usable entry.
    return path_from_utf8(*home) / "Downloads";
  }
  return std::filesystem::path(".") / "Downloads";
}

std::optional<std::string> computer_name() {
  if (auto name = env_text("COMPUTERNAME"); name && !name->empty()) return name;
  char host[HOST_NAME_MAX + 1] = {};
  // A name that is cut may lack its terminator; the zeroed array and the length reduced by one
  // keep a final NUL.
  if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  std::string name(host);
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  // The error_code overload reports failure through error instead of throwing.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("executable path: " + error.message());
  return program;
}

}  // namespace pellux::host::os
