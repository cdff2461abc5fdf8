// Windows side of the receiver's file calls.
#include <windows.h>

#include <algorithm>

#include "files/os_file.h"
#include "files/sanitize_name.h"

namespace pellux::proto {
namespace {

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Owns a HANDLE for the length of one call.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE h) : h_(h) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

bool write_handle(HANDLE h, ByteView data) {
  while (!data.empty()) {
    // WriteFile takes a DWORD count; large chunks go in pieces of 1 GiB.
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), n, &written, nullptr) || written == 0) return false;
    data = data.subspan(written);
  }
  return true;
}

std::wstring zone_stream(const std::filesystem::path& file) {
  return file.native() + L":Zone.Identifier";
}

}  // namespace

std::expected<OsFile, OsFile::CreateError> OsFile::create_new(const std::filesystem::path& path) {
  // Readers (indexers, virus scanners) may look at the file while it grows; nobody may write
  // to it or delete it under the receiver.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const bool exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return std::unexpected(exists ? CreateError::Exists : CreateError::Other);
  }
  return OsFile(reinterpret_cast<std::intptr_t>(h));
}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

bool OsFile::write_all(ByteView data) {
  if (!is_open()) return false;
  return write_handle(handle_of(handle_), data);
}

void OsFile::close() {
  if (!is_open()) return;
  ::CloseHandle(handle_of(handle_));
  handle_ = kInvalid;
}

std::expected<void, OsFile::CreateError> rename_new(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) {
    const DWORD error = ::GetLastError();
    const bool exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return std::unexpected(exists ? OsFile::CreateError::Exists : OsFile::CreateError::Other);
  }
  // NTFS moves a file's streams with it. Where the mark is kept apart from the file (Wine
  // keeps "<file>:Zone.Identifier" as a file of its own), it stayed behind: it is written
  // on the new name and the one left behind removed.
  const std::wstring left = zone_stream(from);
  if (::GetFileAttributesW(left.c_str()) != INVALID_FILE_ATTRIBUTES) {
    (void)write_mark_of_the_web(to);
    ::DeleteFileW(left.c_str());
  }
  return {};
}

void remove_received(const std::filesystem::path& file) {
  ::DeleteFileW(file.c_str());
  // Deleting a file deletes its streams on NTFS; a mark kept apart (Wine) goes explicitly.
  ::DeleteFileW(zone_stream(file).c_str());
}

std::string_view mark_of_the_web_content() { return kZoneIdentifier; }

// NTFS and exFAT count a name's UTF-16 units (255); kMaxFileNameUnits stays below that.
NameLimits native_name_limits() { return NameLimits{}; }

bool write_mark_of_the_web(const std::filesystem::path& file) {
  ScopedHandle h(::CreateFileW(zone_stream(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return false;
  return write_handle(h.get(), as_bytes(mark_of_the_web_content()));
}

std::optional<std::string> read_mark_of_the_web(const std::filesystem::path& file) {
  ScopedHandle h(::CreateFileW(zone_stream(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return std::nullopt;
  std::string content;
  char buffer[256];
  DWORD got = 0;
  while (::ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  return content;
}

}  // namespace pellux::proto
