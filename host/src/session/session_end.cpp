/*
 * Locks after time-limited help unless that client's access continues; an untrusted client locks
 * despite another live session.
 */
#include "session/session_end.h"

namespace pellux::host::session {

bool should_lock_workstation(const SessionEndFacts& f) {
  if (!f.authorized || !f.time_limited) return false;
  const bool help_goes_on = f.still_trusted && (!f.still_time_limited || f.other_authorized_session);
  return !help_goes_on;
}

}  // namespace pellux::host::session
