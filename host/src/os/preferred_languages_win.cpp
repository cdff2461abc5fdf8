#include <windows.h>

#include "os/preferred_languages.h"
#include "os/text_win.h"

namespace pellux::host::os {

std::optional<std::vector<std::string>> preferred_ui_languages() {
  // The first call reports the buffer size in WCHARs; the list can change in between
  // (the user edits it), in which case the second call fails with
  // ERROR_INSUFFICIENT_BUFFER and we ask again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ULONG count = 0;
    ULONG size = 0;
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size)) {
      return std::nullopt;
    }
    std::wstring buffer(size, L'\0');
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) {
      if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER) continue;
      return std::nullopt;
    }
    // A multi-string: names separated by L'\0', ended by an empty name.
    std::vector<std::string> tags;
    std::wstring_view rest(buffer.data(), size);
    while (!rest.empty()) {
      const auto end = rest.find(L'\0');
      const std::wstring_view name = rest.substr(0, end);
      if (name.empty()) break;
      if (auto tag = from_wide(name)) tags.push_back(std::move(*tag));
      if (end == std::wstring_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return tags;
  }
  return std::nullopt;
}

}  // namespace pellux::host::os
