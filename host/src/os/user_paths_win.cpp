#include <windows.h>

#include <vector>

#include "os/environment.h"
#include "os/text_win.h"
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

std::expected<std::filesystem::path, std::string> executable_path() {
  // The buffer grows until the whole path fits: a long-path-aware process may have one
  // longer than MAX_PATH, and a cut path would name another file.
  std::vector<wchar_t> buffer(512);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected("executable path: " + win32_error_text(::GetLastError()));
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    if (buffer.size() >= 32768) return std::unexpected(std::string("executable path: too long"));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace pellux::host::os
