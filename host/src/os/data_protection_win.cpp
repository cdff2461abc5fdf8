// Windows data protection: the blob is CryptProtectData's own output, bound to the current
// user's logon credentials (user scope, no additional entropy, never a prompt).
#include "os/data_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <fmt/format.h>

#include "os/text_win.h"

namespace pellux::host::os {

namespace {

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
  std::wstring text = to_wide(description).value_or(std::wstring());
  if (!CryptProtectData(&in, text.c_str(), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return std::unexpected("CryptProtectData: " + win32_error_text(GetLastError()));
  }
  proto::SecretBytes blob(proto::ByteView(out.pbData, out.cbData));
  LocalFree(out.pbData);
  return blob;
}

std::expected<proto::SecretBytes, UnprotectError> unprotect(proto::ByteView blob) {
  DATA_BLOB in = blob_of(blob);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    // The user's master key is always at hand in the user's own session: a blob that does
    // not open belongs to another account or machine, or is damaged.
    return std::unexpected(UnprotectError{UnprotectError::Kind::Unusable,
                                          "CryptUnprotectData: " + win32_error_text(GetLastError())});
  }
  proto::SecretBytes plaintext(proto::ByteView(out.pbData, out.cbData));
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plaintext;
}

void forget(proto::ByteView) {}

}  // namespace pellux::host::os
