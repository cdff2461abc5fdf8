/*
 * Keeps one Settings value in step with settings.json by running the free functions of
 * trusted_list.h on settings_ under mutex_ and then writing the result through save_locked. Those
 * background saves drop their error, so memory can be ahead of the file until a later save
 * succeeds; save() is the call that reports it.
 */
#include "store/settings_store.h"

#include <utility>

#include "store/trusted_list.h"

namespace pellux::host::store {

// With key_ set here, save_locked skips load_or_create, the one place that uses protection_.
SettingsStore::SettingsStore(std::filesystem::path folder, Settings initial, HostKey key,
                             UnixClock clock)
    : folder_(std::move(folder)),
      clock_(std::move(clock)),
      protection_(system_key_protection()),
      settings_(std::move(initial)),
      key_(std::move(key)) {}

SettingsStore::SettingsStore(std::filesystem::path folder, Settings initial, UnixClock clock,
                             KeyProtection protection)
    : folder_(std::move(folder)),
      clock_(std::move(clock)),
      protection_(std::move(protection)),
      settings_(std::move(initial)) {}

Settings SettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void SettingsStore::update(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(mutex_);
  change(settings_);
  (void)save_locked();
}

bool SettingsStore::is_trusted(std::string_view client_id) const {
  const std::int64_t now = clock_();
  std::lock_guard lock(mutex_);
  // The store:: prefix is required: inside a member of the same name, an unqualified call would
  // find the member, not the free function.
  return store::is_trusted(settings_, client_id, now);
}

bool SettingsStore::is_time_limited(std::string_view client_id) const {
  std::lock_guard lock(mutex_);
  return store::is_time_limited(settings_, client_id);
}

void SettingsStore::extend_all() {
  const std::int64_t now = clock_();
  std::lock_guard lock(mutex_);
  store::extend_all(settings_, now);
  (void)save_locked();
}

void SettingsStore::make_permanent() {
  const std::int64_t now = clock_();
  std::lock_guard lock(mutex_);
  store::make_permanent(settings_, now);
  (void)save_locked();
}

std::vector<TrustedClient> SettingsStore::take_all() {
  std::lock_guard lock(mutex_);
  // The file still lists these devices until the caller saves, so a restart before that brings
  // them back.
  return store::take_all(settings_);
}

std::vector<TrustedClient> SettingsStore::expire_due(bool end_all) {
  const std::int64_t now = clock_();
  std::lock_guard lock(mutex_);
  std::vector<TrustedClient> removed = store::expire_due(settings_, now, end_all);
  if (!removed.empty()) (void)save_locked();
  return removed;
}

void SettingsStore::add_device(TrustedClient client) {
  std::lock_guard lock(mutex_);
  store::add_device(settings_, std::move(client));
  (void)save_locked();
}

std::expected<void, std::string> SettingsStore::save() {
  std::lock_guard lock(mutex_);
  return save_locked();
}

std::expected<void, std::string> SettingsStore::save_locked() {
  if (!key_) {
    auto loaded = load_or_create(folder_, protection_);
    // Returning here leaves key_ empty and settings.json unwritten, while the change stays in
    // settings_ for the next save to carry.
    if (!loaded) return std::unexpected(loaded.error());
    key_.emplace(std::move(*loaded));
  }
  return store::save(folder_, settings_, *key_);
}

}  // namespace pellux::host::store
