// settings.json: the host's persistent choices and the paired-device list.
//
// Reading (load / parse_settings): a missing, unreadable or malformed file gives the defaults.
// Unknown keys are ignored and each missing key takes its default. A known key whose value
// has the wrong type (a string for a boolean, null for a string, a fraction or a number
// outside the 64-bit range for expires_at, a trusted entry that is not an object, …) makes
// the whole file malformed, exactly like a `TrustedClient` without `public_key` or `name`:
// the host then starts from the defaults rather than from a half-understood file. When a key
// appears twice, the last occurrence counts.
//
// Writing (save): trusted_mac is recomputed with the identity key the running host holds
// (never reloaded, so a keyring that does not answer at a save cannot change the key the list
// is signed with), then the pretty-printed text replaces settings.json through
// settings.json.tmp. Save
// failures are not reported to anyone (the in-memory settings stay authoritative, the next
// save tries again); the result is returned for tests and diagnostics only.
//
// Thread-safety: plain values and reentrant functions. The shared, locked copy of the
// running host is SettingsStore (settings_store.h).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/key_protection.h"

namespace pellux::host::store {

inline constexpr std::string_view kSettingsFileName = "settings.json";

// One paired device.
struct TrustedClient {
  std::string public_key;                  // client ID: 64 lower-case hex digits
  std::string name;                        // device name given at pairing
  std::optional<std::int64_t> expires_at;  // none: permanent; else trusted until this Unix time

  bool operator==(const TrustedClient&) const = default;
};

// Members in the order in which settings.json lists them.
struct Settings {
  std::string relay_address;
  bool pairing_enabled = true;
  bool sync_clipboard = true;
  bool keep_awake = true;
  bool receive_files = true;
  bool upnp_consented = false;
  std::vector<TrustedClient> trusted;  // in pairing order
  std::string firewall_path;
  std::string firewall_asked;
  bool support_mode = false;  // kept and written back; nothing depends on it
  std::string trusted_mac;    // 64 lower-case hex digits, see list_signature
  // Deployment settings, written only when not empty: the relay list used when
  // relay_address is empty, and the STUN server ("host:port") the helper programs ask.
  // Both default to none: no address is built in.
  std::string default_relay;
  std::string stun_server;

  bool operator==(const Settings&) const = default;
};

// The settings in `text`, or nullopt when it is malformed in the sense above.
std::optional<Settings> parse_settings(std::string_view text);

// Reads <folder>/settings.json; defaults on any failure.
Settings load(const std::filesystem::path& folder);

// The file text: two-space indentation, one key per line, ": " between key and value, keys
// in the order of Settings, TrustedClient objects as public_key, name, expires_at (null when
// absent), an empty list as [], and a final line feed.
std::string settings_text(const Settings& settings);

class HostKey;

// Recomputes settings.trusted_mac with `key` and writes the file atomically.
std::expected<void, std::string> save(const std::filesystem::path& folder, Settings& settings,
                                      const HostKey& key);

// As above with the identity key of `folder` (load_or_create, so this also creates host.key
// when missing). A key file that cannot be unlocked now fails the save, and nothing is written.
std::expected<void, std::string> save(const std::filesystem::path& folder, Settings& settings,
                                      const KeyProtection& protection = system_key_protection());

}  // namespace pellux::host::store
