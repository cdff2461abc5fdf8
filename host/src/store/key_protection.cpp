/*
 * Bundles the os data-protection calls into one shared object.
 */
#include "store/key_protection.h"

#include "log/log.h"
#include "os/data_protection.h"

namespace pellux::host::store {

const KeyProtection& system_key_protection() {
  // Initialised once, even under concurrent first calls; the returned reference stays valid for
  // callers' default arguments.
  static const KeyProtection protection{
      [](proto::ByteView plaintext) {
        return os::protect(plaintext, kKeyDescription,
                           [](std::string_view line) { pellux::host::log(line); });
      },
      [](proto::ByteView blob) { return os::unprotect(blob); },
      [](proto::ByteView blob) { os::forget(blob); },
  };
  return protection;
}

}  // namespace pellux::host::store
