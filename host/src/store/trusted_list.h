// The paired-device rules, as pure functions of the settings and "now" (whole seconds since
// 1970). An entry is "still in the future" while now < expires_at; at now == expires_at its
// time is up: it is no longer trusted, not extended, not made permanent, and expire_due
// removes it.
//
// Thread-safety: none of their own; SettingsStore calls them under the settings lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "store/settings.h"

namespace pellux::host::store {

// What "Extend 30 min" adds to every running time limit.
inline constexpr std::int64_t kExtendSeconds = 1800;

// Some entry has this client ID and is permanent or not yet expired.
bool is_trusted(const Settings& settings, std::string_view client_id, std::int64_t now);
// Some entry has this client ID and a time limit, expired or not.
bool is_time_limited(const Settings& settings, std::string_view client_id);
// Every entry still in the future gets kExtendSeconds more; expired entries are left alone.
void extend_all(Settings& settings, std::int64_t now);
// Every entry still in the future becomes permanent; expired entries stay time-limited, so
// the next expire_due removes them.
void make_permanent(Settings& settings, std::int64_t now);
// Removes and returns all entries, in list order.
std::vector<TrustedClient> take_all(Settings& settings);
// Removes and returns, in list order, every time-limited entry with expires_at <= now, or
// with end_all every time-limited entry. Permanent entries always stay.
std::vector<TrustedClient> expire_due(Settings& settings, std::int64_t now, bool end_all);
// Removes every entry with the same client ID, then appends `client`.
void add_device(Settings& settings, TrustedClient client);

}  // namespace pellux::host::store
