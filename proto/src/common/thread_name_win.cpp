#include <windows.h>

#include <string>

#include "common/thread_name.h"

namespace pellux::proto {
namespace {

// SetThreadDescription and GetThreadDescription exist from Windows 10 1607 on and are not
// declared by every mingw-w64 release, so they are looked up at run time.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <typename Fn>
Fn find_kernel32(const char* name) {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)));
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  static const auto fn = find_kernel32<SetThreadDescriptionFn>("SetThreadDescription");
  if (fn == nullptr || name.empty()) return;
  int n = ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (n <= 0) return;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
  fn(::GetCurrentThread(), wide.c_str());
}

std::string current_thread_name() {
  static const auto fn = find_kernel32<GetThreadDescriptionFn>("GetThreadDescription");
  if (fn == nullptr) return {};
  PWSTR wide = nullptr;
  if (FAILED(fn(::GetCurrentThread(), &wide)) || wide == nullptr) return {};
  std::string out;
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n > 1) {
    out.resize(static_cast<std::size_t>(n - 1));
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  }
  ::LocalFree(wide);  // GetThreadDescription allocates the text with LocalAlloc
  return out;
}

}  // namespace pellux::proto
