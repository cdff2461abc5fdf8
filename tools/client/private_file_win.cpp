// Windows side of private_file.h: folders and files get a protected access list that
// grants the current user alone full access, given at creation (no inherited entries).
#include <windows.h>
#include <sddl.h>

#include <string>

#include <fmt/format.h>

#include "private_file.h"

namespace pellux::client {
namespace {

std::string win_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string out;
  if (n > 0 && buffer != nullptr) {
    int len = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr,
                                    nullptr);
    out.resize(static_cast<std::size_t>(len > 0 ? len : 0));
    if (len > 0) {
      ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), out.data(), len, nullptr,
                            nullptr);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
      out.pop_back();
    }
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  return out.empty() ? fmt::format("error {}", code) : out;
}

// The security attributes "only the current user, full access, not inherited from above".
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    wchar_t* sid_text = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                 &sid_text)) {
      std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid_text) + L")";
      ::LocalFree(sid_text);
      ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor_, nullptr);
    }
    ::CloseHandle(token);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~OwnerOnly() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  bool ok() const { return descriptor_ != nullptr; }
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  bool close() {
    if (!valid()) return true;
    bool ok = ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::expected<bool, std::string> create_private_dir(const std::filesystem::path& dir) {
  OwnerOnly owner;
  if (!owner.ok()) {
    return std::unexpected(fmt::format("cannot create folder {}: {}", dir.string(),
                                       win_text(::GetLastError())));
  }
  if (::CreateDirectoryW(dir.c_str(), owner.get())) return true;
  DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS) return false;
  return std::unexpected(fmt::format("cannot create folder {}: {}", dir.string(), win_text(err)));
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir.lexically_normal()) {
    if (part.empty()) continue;
    prefix /= part;
    if (!prefix.has_relative_path()) continue;  // "C:" or "C:\": the drive itself
    DWORD attributes = ::GetFileAttributesW(prefix.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::unexpected(fmt::format("cannot create folder {}: {} is not a folder",
                                           dir.string(), prefix.string()));
      }
      continue;
    }
    auto made = create_private_dir(prefix);
    if (!made) return std::unexpected(made.error());
  }
  return {};
}

std::expected<std::optional<proto::SecretBytes>, std::string> read_private_file(
    const std::filesystem::path& path, std::size_t max_size) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return std::optional<proto::SecretBytes>{};
    return std::unexpected(fmt::format("cannot read {}: {}", path.string(), win_text(err)));
  }
  proto::SecretBytes data(max_size + 1);
  std::size_t filled = 0;
  while (filled < data.size()) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), data.data() + filled, static_cast<DWORD>(data.size() - filled),
                    &n, nullptr)) {
      return std::unexpected(fmt::format("cannot read {}: {}", path.string(),
                                         win_text(::GetLastError())));
    }
    if (n == 0) break;
    filled += n;
  }
  data.resize(filled);
  return std::optional<proto::SecretBytes>(std::move(data));
}

std::expected<bool, std::string> create_private_file(const std::filesystem::path& path,
                                                     proto::ByteView data) {
  OwnerOnly owner;
  if (!owner.ok()) {
    return std::unexpected(fmt::format("cannot create {}: {}", path.string(),
                                       win_text(::GetLastError())));
  }
  std::filesystem::path tmp;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = path;
    tmp += fmt::format(".tmp-{}-{}", ::GetCurrentProcessId(), attempt);
    raw = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, owner.get(), CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
      return std::unexpected(fmt::format("cannot create {}: {}", tmp.string(),
                                         win_text(::GetLastError())));
    }
  }
  if (raw == INVALID_HANDLE_VALUE) {
    return std::unexpected(fmt::format("cannot create a temporary file beside {}", path.string()));
  }
  Handle file(raw);
  DWORD written = 0;
  bool ok = ::WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written,
                        nullptr) &&
            written == data.size() && ::FlushFileBuffers(file.get());
  DWORD err = ::GetLastError();
  ok = file.close() && ok;
  if (!ok) {
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", tmp.string(), win_text(err)));
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  if (::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  err = ::GetLastError();
  ::DeleteFileW(tmp.c_str());
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  return std::unexpected(fmt::format("cannot create {}: {}", path.string(), win_text(err)));
}

}  // namespace pellux::client
