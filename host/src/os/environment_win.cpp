#include <windows.h>

#include "os/environment.h"
#include "os/text_win.h"

namespace pellux::host::os {

std::optional<std::string> env_text(std::string_view name) {
  const auto wide_name = to_wide(name);
  if (!wide_name) return std::nullopt;
  // The first call tells the size (including the terminator); the value may change in
  // between, so repeat until it fits.
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set to the empty text
    }
    if (n < value.size()) {
      value.resize(n);
      return from_wide(value);
    }
    value.assign(n, L'\0');
  }
}

}  // namespace pellux::host::os
