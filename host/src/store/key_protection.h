// How host.key is protected at rest: the operations of os/data_protection.h, bundled so that
// tests (and nothing else) can substitute a deterministic stand-in that never touches the
// user's keyring.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/secure.h"
#include "os/data_protection.h"

namespace pellux::host::store {

// The description given to the data-protection call for host.key.
inline constexpr std::string_view kKeyDescription = "Pellux Remote host key";

struct KeyProtection {
  std::function<std::expected<proto::SecretBytes, std::string>(proto::ByteView plaintext)> protect;
  // A blob that is Unavailable now (os::UnprotectError) may unprotect later and is never
  // replaced; an Unusable one is.
  std::function<std::expected<proto::SecretBytes, os::UnprotectError>(proto::ByteView blob)>
      unprotect;
  // Releases what a replaced blob holds outside its file (a keyring item); best effort.
  std::function<void(proto::ByteView blob)> forget;
};

// os::protect with kKeyDescription (its one fallback line goes to the host log),
// os::unprotect and os::forget.
const KeyProtection& system_key_protection();

}  // namespace pellux::host::store
