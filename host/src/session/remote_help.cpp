/*
 * Turns changes to the stored grants into closed connections: the entries that expire_due returns
 * go straight to revoke, which then works through them one by one.
 */
#include "session/remote_help.h"

#include <fmt/format.h>

#include "i18n/tr.h"
#include "log/log.h"

namespace pellux::host::session {

void extend(HostState& state) { state.settings->extend_all(); }

void make_permanent(HostState& state) { state.settings->make_permanent(); }

void end_now(HostState& state) { revoke(state, state.settings->expire_due(true)); }

void expire_tick(HostState& state) { revoke(state, state.settings->expire_due(false)); }

void revoke(HostState& state, const std::vector<store::TrustedClient>& removed) {
  for (const store::TrustedClient& entry : removed) {
    // Connections are matched by public key, not by name; the log line and notification follow
    // even when closed is 0.
    const std::size_t closed = state.sessions.shut_down_client(entry.public_key);
    // The name was cleaned at pairing, but settings.json can be edited by hand.
    log(fmt::format("access for {} ended (closed {} connection(s))", log_safe(entry.name), closed));
    state.platform->tray_notification(i18n::tr(msg::kAccessRemoved, {entry.name}));
  }
}

}  // namespace pellux::host::session
