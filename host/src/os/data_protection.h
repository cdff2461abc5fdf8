// Protection of small secrets at rest (the host's identity key) so that only the current
// user can recover them.
//
// Windows: protect/unprotect are CryptProtectData/CryptUnprotectData in user scope, with no
// additional entropy and CRYPTPROTECT_UI_FORBIDDEN; the blob is the system's own output and
// is bound to the user's logon credentials.
//
// Linux: the secret goes into the user's keyring through the Secret Service (libsecret),
// stored under the schema "com.pellux.Remote.HostKey" with the attributes
// application="pellux-remote" and item=<32 random hex digits>, labelled with `description`;
// the blob is then only a tagged reference to that item. When no keyring answers (no session
// bus, no Secret Service, a locked keyring, any error, or no answer within 2 seconds) the blob
// instead holds the plaintext itself, and the caller's owner-only (0600) file is what
// protects it. The first such fallback in a process reports one line through `log` (the
// reason only, never key material). Blob layouts are described in docs/storage.md.
//
// The blob of either kind must be written with write_file_atomic(..., Private::yes).
//
// Thread-safety: all functions may be called from any thread. They block for at most about
// 2 seconds per keyring round trip.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/secure.h"

namespace pellux::host::os {

// Receives the one fallback line; may be empty.
using DataProtectionLog = std::function<void(std::string_view line)>;

// Returns the blob to store. The result is held in wiped memory because on Linux's file
// fallback it contains the plaintext. Errors: "CryptProtectData: <system text>" (Windows);
// on Linux protect does not fail short of memory exhaustion, since the file form always works.
std::expected<proto::SecretBytes, std::string> protect(proto::ByteView plaintext,
                                                       std::string_view description,
                                                       const DataProtectionLog& log = {});

// Why a blob did not unprotect.
struct UnprotectError {
  enum class Kind {
    // The blob is not one this user's protect made, or is damaged: it will never unprotect
    // (another user's or machine's blob, an unknown format). Windows: every failure.
    Unusable,
    // It may unprotect later: the keyring that holds its secret cannot be asked now (no
    // session bus, no Secret Service, a locked keyring whose prompt went unanswered, an
    // error, no answer within 2 seconds) or did not hand the item out, which a locked
    // keyring does in the same way as a missing item.
    Unavailable,
  };
  Kind kind = Kind::Unusable;
  std::string text;  // "keyring: no session bus", "unprotect: unknown key format", ...
};

// Recovers the plaintext of a blob made by protect for this user.
std::expected<proto::SecretBytes, UnprotectError> unprotect(proto::ByteView blob);

// Releases what a blob keeps outside itself once the blob is no longer in use (it was
// replaced in its file): deletes its keyring item on Linux. Nothing to do for a Windows blob
// or a Linux file blob. Best effort and silent.
void forget(proto::ByteView blob);

}  // namespace pellux::host::os
