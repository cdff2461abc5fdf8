#include "win/shell/run_value.h"

#include <windows.h>

namespace pellux::host::win {
namespace {

class RunKey {
 public:
  explicit RunKey(REGSAM access) {
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key_) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~RunKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  RunKey(const RunKey&) = delete;
  RunKey& operator=(const RunKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

bool run_value_exists() {
  RunKey key(KEY_QUERY_VALUE);
  return key.get() != nullptr && ::RegQueryValueExW(key.get(), kRunValue, nullptr, nullptr, nullptr,
                                                    nullptr) == ERROR_SUCCESS;
}

void write_run_value(const std::filesystem::path& program) {
  HKEY created = nullptr;
  // The Run key exists on every installation; creating it covers a fresh profile.
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &created,
                        nullptr) != ERROR_SUCCESS) {
    return;
  }
  const std::wstring quoted = L"\"" + program.wstring() + L"\"";
  ::RegSetValueExW(created, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(quoted.c_str()),
                   static_cast<DWORD>((quoted.size() + 1) * sizeof(wchar_t)));
  ::RegDeleteValueW(created, kLegacyRunValue);
  ::RegCloseKey(created);
}

void remove_run_value() {
  RunKey key(KEY_SET_VALUE);
  if (key.get() == nullptr) return;
  ::RegDeleteValueW(key.get(), kRunValue);
  ::RegDeleteValueW(key.get(), kLegacyRunValue);
}

}  // namespace pellux::host::win
