/*
 * Replaces and reads whole files through Win32 handles. write_file_atomic keeps a fixed order:
 * remove an old temporary, create a new one with its access rights, write, flush, close, then move
 * it over the target; a failure after creation deletes the temporary and returns a text naming the
 * step. owner_only_descriptor supplies the rights for Private::yes. read_file checks the size
 * against the limit before it allocates.
 */
#include "os/private_file.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "os/text_win.h"

namespace pellux::host::os {

namespace {

// UTF-8 for the error texts; path::string() would convert to the ANSI code page and can throw.
std::string display(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string failure(std::string_view step, const std::filesystem::path& path, DWORD err) {
  return fmt::format("{} {}: {}", step, display(path), win32_error_text(err));
}

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null, so unique_ptr would
// treat it as a held handle. The deleter tests for both values, and callers must compare get()
// with INVALID_HANDLE_VALUE.
struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// A security descriptor whose protected DACL grants the current user alone full access, so
// the file does not inherit the folder's entries (the Windows counterpart of mode 0600).
std::expected<std::unique_ptr<void, LocalFreer>, DWORD> owner_only_descriptor() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token))
    return std::unexpected(GetLastError());
  Handle token(raw_token);
  DWORD size = 0;
  // This sizing call is expected to fail for lack of a buffer, so its return value is ignored;
  // only a size still at 0 counts as an error.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return std::unexpected(GetLastError());
  auto buffer = std::make_unique<std::uint8_t[]>(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size))
    return std::unexpected(GetLastError());
  // User.Sid points into `buffer`, which must outlive the conversion to text below.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.get());
  wchar_t* sid_text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &sid_text)) return std::unexpected(GetLastError());
  // In SDDL, D:P is a protected DACL, A an allow entry and FA full file access; the SID closes the
  // entry, as in D:P(A;;FA;;;S-1-5-18).
  std::wstring sddl = L"D:P(A;;FA;;;";
  sddl += sid_text;
  sddl += L")";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return std::unexpected(GetLastError());
  }
  return std::unique_ptr<void, LocalFreer>(descriptor);
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   proto::ByteView bytes, Private mode) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";

  // A temporary left by an earlier crash is removed first: CREATE_ALWAYS on an existing file
  // would keep that file's security descriptor instead of the one given here.
  if (!DeleteFileW(tmp.c_str())) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) return std::unexpected(failure("remove", tmp, err));
  }

  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  // Declared outside the `if` because `attributes` holds only a raw pointer to it, and the
  // descriptor must live until CreateFileW has returned.
  std::unique_ptr<void, LocalFreer> descriptor;
  if (mode == Private::yes) {
    auto made = owner_only_descriptor();
    if (!made) return std::unexpected(failure("secure", tmp, made.error()));
    descriptor = std::move(*made);
    attributes.lpSecurityDescriptor = descriptor.get();
  }
  // CREATE_NEW fails if the name has reappeared since the delete, so an existing file with other
  // rights is not reused. Share mode 0 keeps others from opening the file while it is being
  // filled.
  Handle file(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0,
                          mode == Private::yes ? &attributes : nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE)
    return std::unexpected(failure("create", tmp, GetLastError()));

  // The handle is closed before the delete: it was opened without delete sharing, so DeleteFileW
  // would fail while it is open.
  auto discard = [&](std::string_view step, DWORD err) {
    std::string text = failure(step, tmp, err);
    file.reset();
    DeleteFileW(tmp.c_str());
    return std::unexpected(std::move(text));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so the data goes out in pieces of at most 1 GiB: 2.5 GiB
    // needs pieces of 1, 1 and 0.5. Empty input skips the loop and gives an empty file.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr))
      return discard("write", GetLastError());
    done += written;
  }
  if (!FlushFileBuffers(file.get())) return discard("flush", GetLastError());
  // Taken out of the guard so that the result of CloseHandle can be checked. The close must
  // precede the move, which fails on a file still open without delete sharing.
  HANDLE raw = file.release();
  if (!CloseHandle(raw)) {
    DWORD err = GetLastError();
    DeleteFileW(tmp.c_str());
    return std::unexpected(failure("close", tmp, err));
  }
  // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever the target already exists;
  // write-through makes the call wait until the move has reached the disk.
  if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD err = GetLastError();
    DeleteFileW(tmp.c_str());
    return std::unexpected(failure("rename", path, err));
  }
  return {};
}

std::expected<proto::SecretBytes, std::string> read_file(const std::filesystem::path& path,
                                                         std::size_t max_size) {
  // Full sharing lets others write, rename or delete the file during the read, so its size can
  // change after the check below.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE)
    return std::unexpected(failure("open", path, GetLastError()));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size))
    return std::unexpected(failure("stat", path, GetLastError()));
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > max_size) {
    return std::unexpected(fmt::format("read {}: larger than {} bytes", display(path), max_size));
  }
  proto::SecretBytes out(static_cast<std::size_t>(size.QuadPart));
  std::size_t got = 0;
  while (got < out.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(file.get(), out.data() + got, chunk, &n, nullptr))
      return std::unexpected(failure("read", path, GetLastError()));
    // End of file before the measured size means the file shrank; the resize drops the unfilled
    // tail. If it grew instead, the loop stops at the measured size.
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

}  // namespace pellux::host::os
