// The running host's settings: one Settings value behind the settings lock, with the
// paired-device operations of trusted_list.h and the save of settings.h.
//
// Locking: every operation takes the lock for its whole duration, and the ones that change
// the list end with a save while still holding it, so saves never interleave and
// settings.json.tmp has one writer at a time. The save signs the list with the key the store
// holds; only the store made without a key loads host.key, once, under the lock (on Linux that
// may wait up to about 2 seconds for the keyring, and the data-protection fallback may write
// its one log line; the log lock is a leaf, so this cannot deadlock).
// The clock is read before the lock is taken. Nothing else is called with the lock held:
// the caller shows notifications ("Removed remote-control access for “{}”") after
// expire_due has returned, from the entries it returns.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/clock.h"
#include "store/host_key.h"
#include "store/key_protection.h"
#include "store/settings.h"

namespace pellux::host::store {

class SettingsStore {
 public:
  // The running host's store: every save signs the list with `key`, the identity key the
  // host serves with, and never touches host.key or the keyring.
  SettingsStore(std::filesystem::path folder, Settings initial, HostKey key,
                UnixClock clock = system_unix_seconds);
  // For tools and tests without a key at hand: the first save that succeeds loads host.key
  // (load_or_create) and keeps that key for every later save; a key file that cannot be
  // unlocked fails that save, and nothing is written.
  SettingsStore(std::filesystem::path folder, Settings initial,
                UnixClock clock = system_unix_seconds,
                KeyProtection protection = system_key_protection());
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // A copy of the current settings.
  Settings snapshot() const;
  // Applies a change (a tray toggle, the relay override of start-up) under the lock, then
  // saves. `change` must only assign fields: it runs with the settings lock held.
  void update(const std::function<void(Settings&)>& change);

  bool is_trusted(std::string_view client_id) const;
  bool is_time_limited(std::string_view client_id) const;
  // "Extend 30 min": +1,800 s for every entry still in the future; then save.
  void extend_all();
  // "It’s My Device": every entry still in the future becomes permanent; then save.
  void make_permanent();
  // "Remove all paired devices": removes and returns all entries; the caller saves.
  std::vector<TrustedClient> take_all();
  // Removes the time-limited entries that are due (all of them with end_all). When something
  // was removed the settings are saved before this returns; the caller then tells the user
  // once per returned entry, with its name, and ends the device's live session.
  std::vector<TrustedClient> expire_due(bool end_all);
  // A new pairing: replaces any entry with the same client ID, appends, saves.
  void add_device(TrustedClient client);
  // Saves the current settings. Failures are for diagnostics only; the next save retries.
  std::expected<void, std::string> save();

 private:
  std::expected<void, std::string> save_locked();  // must hold mutex_

  const std::filesystem::path folder_;
  const UnixClock clock_;
  const KeyProtection protection_;
  mutable std::mutex mutex_;
  Settings settings_;              // guarded by mutex_
  std::optional<HostKey> key_;     // guarded by mutex_; set once, then never changed
};

}  // namespace pellux::host::store
