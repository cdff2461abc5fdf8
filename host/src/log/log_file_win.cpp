#include "log/log_file.h"

#include <windows.h>

#include <algorithm>

namespace pellux::host {

namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

void write_handle(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

bool LogFile::open_append(const std::filesystem::path& path, LogFile& out) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the current end of
  // the file, the Windows counterpart of O_APPEND.
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out = LogFile();
  out.handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

void LogFile::write(std::string_view text) {
  if (is_open()) write_handle(as_handle(handle_), text);
}

void LogFile::close() {
  if (is_open()) CloseHandle(as_handle(handle_));
  handle_ = kNone;
}

void write_stderr(std::string_view text) {
  // A GUI-subsystem process normally has no standard error: GetStdHandle returns null.
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  write_handle(h, text);
}

}  // namespace pellux::host
