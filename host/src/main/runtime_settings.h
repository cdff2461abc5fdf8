// The settings part of step 11 of start-up: the running host's SettingsStore, with the
// VELOCANE_RELAY override applied in memory and keep_awake copied into the shared
// keep-awake flag.
//
// VELOCANE_RELAY, when set to valid text (the empty text included), replaces relay_address
// for this run only: settings.json is not rewritten for it. A later save (a tray toggle, a
// pairing) writes whatever the running host holds, as any in-memory value.
//
// Thread-safety: runs on the start-up thread. The store is made here and published to no
// other thread yet, so filling it before it is shared is what "under the settings lock"
// amounts to; the keep-awake thread sees only the atomic flag.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "store/clock.h"
#include "store/host_key.h"
#include "store/key_protection.h"
#include "store/settings.h"
#include "store/settings_store.h"

namespace pellux::host::startup {

// Pure: the settings with the relay override applied.
store::Settings with_relay_override(store::Settings settings,
                                    const std::optional<std::string>& velocane_relay);

// `key` is the identity key the host serves with; every save signs the list with it.
std::shared_ptr<store::SettingsStore> make_settings_store(
    std::filesystem::path folder, store::Settings settings, store::HostKey key,
    const std::optional<std::string>& velocane_relay, std::atomic<bool>& keep_awake_flag,
    store::UnixClock clock = store::system_unix_seconds);

}  // namespace pellux::host::startup
