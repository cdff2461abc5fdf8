// Windows data protection: the blob is CryptProtectData's own output, bound to the current
// user's logon credentials (user scope, no additional entropy, never a prompt).
#include "os/data_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <fmt/format.h>

namespace pellux::host::os {

namespace {

std::string system_text(DWORD err) {
  char* buffer = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text =
      n != 0 && buffer != nullptr ? std::string(buffer, n) : fmt::format("error {}", err);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

DATA_BLOB blob_of(proto::ByteView bytes) {
  DATA_BLOB blob{};
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = const_cast<BYTE*>(bytes.data());
  return blob;
}

}  // namespace

std::expected<proto::SecretBytes, std::string> protect(proto::ByteView plaintext,
                                                       std::string_view description,
                                                       const DataProtectionLog&) {
  DATA_BLOB in = blob_of(plaintext);
  DATA_BLOB out{};
  std::wstring text = widen(description);
  if (!CryptProtectData(&in, text.c_str(), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return std::unexpected("CryptProtectData: " + system_text(GetLastError()));
  }
  proto::SecretBytes blob(proto::ByteView(out.pbData, out.cbData));
  LocalFree(out.pbData);
  return blob;
}

std::expected<proto::SecretBytes, std::string> unprotect(proto::ByteView blob) {
  DATA_BLOB in = blob_of(blob);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return std::unexpected("CryptUnprotectData: " + system_text(GetLastError()));
  }
  proto::SecretBytes plaintext(proto::ByteView(out.pbData, out.cbData));
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plaintext;
}

void forget(proto::ByteView) {}

}  // namespace pellux::host::os
