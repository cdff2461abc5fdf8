// Where the host keeps its files and puts received ones, and what the computer is called.
//
// Windows: the data folder's parent is %APPDATA% ("." when unset), the Downloads folder is
// %USERPROFILE%\Downloads, the computer name is %COMPUTERNAME%.
// Linux: APPDATA still wins when someone sets it; otherwise the XDG base directories and
// user directories are used (docs/linux-mapping.md).
//
// Thread-safety: every function may be called from any thread; nothing is cached, so a
// changed user-dirs.dirs is seen at the next call.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pellux::host::os {

// The folder under which the data folder "Pellux Remote" (and the legacy "Velocane") live.
std::filesystem::path data_folder_parent();

// The user's Downloads folder. It may not exist yet; the file receiver creates it.
std::filesystem::path downloads_folder();

// COMPUTERNAME when it is set to valid text. On Linux an unset or empty COMPUTERNAME gives
// the host name instead. Nothing when neither is available (the caller supplies its own
// default, "Windows PC" on Windows).
std::optional<std::string> computer_name();

// The running program's own file (/proc/self/exe on Linux, GetModuleFileNameW on
// Windows), so that helper programs are found beside it whatever the working folder is.
// Errors: "executable path: <system text>".
std::expected<std::filesystem::path, std::string> executable_path();

// A path from UTF-8 text, on every OS (a narrow std::filesystem::path on Windows would
// take the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view text);

// ---- Pure rules of the Linux build, kept here so the tests feed them recorded inputs ----

// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config, else "." (the XDG
// base directory rules: a relative or empty value is ignored).
std::filesystem::path xdg_config_home(const std::optional<std::string>& xdg_config_home_env,
                                      const std::optional<std::string>& home);

// APPDATA when set and non-empty, else the XDG configuration folder.
std::filesystem::path xdg_data_folder_parent(const std::optional<std::string>& appdata,
                                             const std::optional<std::string>& xdg_config_home_env,
                                             const std::optional<std::string>& home);

// The XDG_DOWNLOAD_DIR entry of a user-dirs.dirs file, read the way xdg-user-dirs writes
// and reads it: XDG_DOWNLOAD_DIR="$HOME/…" or an absolute "/…", backslash escapes, the
// last entry wins, anything else on the line makes it ignored. Nothing when there is none.
std::optional<std::filesystem::path> user_dirs_download_dir(std::string_view user_dirs_text,
                                                            std::string_view home);

}  // namespace pellux::host::os
