// Time-limited remote help: the operations on the grants (paired-device entries with an
// expiry time) that the countdown window and the expiry ticker call, and the revocation that
// ends a removed device's access.
//
//   extend          "Extend 30 min": every grant still running gets 1,800 s more
//   make_permanent  "It’s My Device" (after its confirmation): every grant still running
//                   loses its expiry; open sessions stay restricted until they end, but
//                   their end no longer locks the PC
//   end_now         "End Now": every grant is revoked, expired or not
//   expire_tick     once a second: every grant whose time is up (expires_at <= now) is
//                   revoked, so a grant ends at most about a second late
// Each changes the list under the settings lock and saves before returning.
//
// Revocation, for each removed entry and only after the settings were saved and their lock
// released: every live connection of the client is shut down (its session then ends
// normally, and locks the PC), the log line "access for {} ended (closed {} connection(s))"
// is written and the notification "Removed remote-control access for “{}”" shown, both with
// the entry's name. Nothing is announced when nothing was removed.
//
// Threads: any thread (the tray's main thread, the expiry ticker "vc-expiry"). Locks: the
// settings lock and the live-session list's lock, one after the other, never together.
#pragma once

#include <vector>

#include "session/host_state.h"
#include "store/settings.h"

namespace pellux::host::session {

void extend(HostState& state);
void make_permanent(HostState& state);
void end_now(HostState& state);
void expire_tick(HostState& state);

// Ends the access of entries already removed from the list and saved.
void revoke(HostState& state, const std::vector<store::TrustedClient>& removed);

}  // namespace pellux::host::session
