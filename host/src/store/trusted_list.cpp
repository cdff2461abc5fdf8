/*
 * Applies the paired-device rules directly to settings.trusted, taking the time from the caller
 * instead of reading a clock. The queries scan the list, extend_all and make_permanent edit
 * entries in place, and take_all and expire_due hand what they remove back to the caller.
 */
#include "store/trusted_list.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace pellux::host::store {

namespace {

// False for a permanent entry, which has no limit to extend or lift.
bool in_future(const TrustedClient& c, std::int64_t now) {
  return c.expires_at && now < *c.expires_at;
}

}  // namespace

bool is_trusted(const Settings& settings, std::string_view client_id, std::int64_t now) {
  // If a key occurs twice, one valid entry is enough.
  return std::ranges::any_of(settings.trusted, [&](const TrustedClient& c) {
    return c.public_key == client_id && (!c.expires_at || now < *c.expires_at);
  });
}

bool is_time_limited(const Settings& settings, std::string_view client_id) {
  return std::ranges::any_of(settings.trusted, [&](const TrustedClient& c) {
    return c.public_key == client_id && c.expires_at.has_value();
  });
}

void extend_all(Settings& settings, std::int64_t now) {
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  for (TrustedClient& c : settings.trusted) {
    // A hand-edited time near the end of the range saturates instead of overflowing.
    if (!in_future(c, now)) continue;
    const std::int64_t t = *c.expires_at;
    // Compared by subtraction, because t + kExtendSeconds could itself overflow. With t = kLatest
    // - 10 the test holds and the result is kLatest.
    c.expires_at = t > kLatest - kExtendSeconds ? kLatest : t + kExtendSeconds;
  }
}

void make_permanent(Settings& settings, std::int64_t now) {
  for (TrustedClient& c : settings.trusted) {
    if (in_future(c, now)) c.expires_at.reset();
  }
}

std::vector<TrustedClient> take_all(Settings& settings) {
  return std::exchange(settings.trusted, {});
}

std::vector<TrustedClient> expire_due(Settings& settings, std::int64_t now, bool end_all) {
  std::vector<TrustedClient> removed;
  std::vector<TrustedClient> kept;
  for (TrustedClient& c : settings.trusted) {
    const bool due = c.expires_at && (end_all || *c.expires_at <= now);
    (due ? removed : kept).push_back(std::move(c));
  }
  // The loop moved the entries out, so the old vector must be replaced before anyone reads it.
  settings.trusted = std::move(kept);
  return removed;
}

void add_device(Settings& settings, TrustedClient client) {
  std::erase_if(settings.trusted,
                [&](const TrustedClient& c) { return c.public_key == client.public_key; });
  // Must follow the erase, whose predicate still reads client.public_key.
  settings.trusted.push_back(std::move(client));
}

}  // namespace pellux::host::store
