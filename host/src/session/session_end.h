// Whether the end of a session locks the workstation: the rule that makes time-limited
// remote help end with a locked PC, so a helper never leaves an unlocked desktop behind.
//
// Thread-safety: a pure function over values the session loop gathers after its own entry
// has left the live-session list (the settings and the list are each asked on their own,
// never with the session lock held).
#pragma once

namespace pellux::host::session {

struct SessionEndFacts {
  // The session ran as remote help: it was authorized with a time-limited grant.
  bool authorized = false;
  bool time_limited = false;
  // The settings now: the client is trusted (a grant not yet expired, or permanent) and its
  // entry still carries an expiry time.
  bool still_trusted = false;
  bool still_time_limited = false;
  // Another authorized session of the same client is in the live-session list.
  bool other_authorized_session = false;
};

// Lock only when the session was authorized and time-limited, unless the client is still
// trusted and either was made permanent meanwhile or has another authorized session live.
// A grant that expired or was revoked is no longer trusted, so it always locks.
bool should_lock_workstation(const SessionEndFacts& facts);

}  // namespace pellux::host::session
