/*
 * Converts between UTF-8 and UTF-16 with one call that measures and a second that fills, and uses
 * that conversion for system error messages. Malformed text gives nullopt instead of replacement
 * characters.
 */
#include <windows.h>

#include "os/text_win.h"

namespace pellux::host::os {

std::optional<std::wstring> to_wide(std::string_view text) {
  // The system call rejects a length of zero, so without this line empty text would look invalid.
  if (text.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
  // The count excludes a terminator because the length is passed explicitly: the two bytes C3 A9
  // give n = 1.
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), n);
  return wide;
}

std::optional<std::string> from_wide(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), n, nullptr, nullptr);
  return out;
}

std::string win32_error_text(unsigned long code) {
  // With ALLOCATE_BUFFER the system stores its own allocation in this pointer, hence the cast
  // below and the LocalFree afterwards.
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    text = from_wide(std::wstring_view(buffer, n)).value_or(std::string());
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  // A message ending in ".\r\n" loses \n, then \r, and keeps its full stop.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  // Covers both a code without a message and a message that did not convert.
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace pellux::host::os
