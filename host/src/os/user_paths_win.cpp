#include "os/environment.h"
#include "os/user_paths.h"

namespace pellux::host::os {

std::filesystem::path data_folder_parent() {
  if (auto appdata = env_text("APPDATA"); appdata && !appdata->empty()) {
    return path_from_utf8(*appdata);
  }
  return std::filesystem::path(".");
}

std::filesystem::path downloads_folder() {
  // USERPROFILE followed by "\Downloads"; without USERPROFILE the folder is relative to
  // the current directory, like the data folder's "." fallback.
  std::string profile = env_text("USERPROFILE").value_or(std::string());
  if (profile.empty()) return std::filesystem::path(L"Downloads");
  if (profile.back() != '\\' && profile.back() != '/') profile.push_back('\\');
  return path_from_utf8(profile + "Downloads");
}

std::optional<std::string> computer_name() {
  // Set and valid text is taken as it is, even when empty (the mDNS naming turns an empty
  // name into its own default).
  return env_text("COMPUTERNAME");
}

}  // namespace pellux::host::os
