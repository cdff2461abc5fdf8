// Steps 5 to 7 of start-up: load the settings, load or create the identity key, and check
// that the paired-device list was not edited outside the host.
//
// The list is signed with a key derived from the identity key (store/host_key.h). The
// signature counts only once host.key is "marked", that is once a host has written it in
// the current format after checking the list:
//   marked and the stored trusted_mac does not match the list
//       -> log kTamperedListLine and empty the list in memory;
//   not marked (first start with a new key, or an older key file)
//       -> host.key is rewritten marked; a mismatch is not tampering then;
//   in every case the settings are saved, so trusted_mac matches the list from now on.
//
// Thread-safety: runs once on the start-up thread, before other threads exist.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <functional>
#include <string_view>

#include "store/host_key.h"
#include "store/key_protection.h"
#include "store/settings.h"

namespace pellux::host::startup {

using LogLine = std::function<void(std::string_view)>;

inline constexpr std::string_view kTamperedListLine =
    "paired-device list was changed outside Pellux Remote: removing all paired devices";

struct CheckedStart {
  store::Settings settings;  // as the host runs with them (the list emptied after tampering)
  store::HostKey key;        // the identity key the host serves with
};

// Save and key-write failures are not reported: the in-memory settings stay authoritative.
// The error is load_key's: host.key exists but cannot be unlocked now; nothing is written
// then, and start-up stops rather than run under another identity.
std::expected<CheckedStart, std::string> load_checked_settings(
    const std::filesystem::path& folder, const store::KeyProtection& protection, const LogLine& log);

}  // namespace pellux::host::startup
