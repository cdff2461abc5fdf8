/*
 * Checks should_lock_workstation, which decides from a few facts about an ended session whether
 * the workstation gets locked.
 */
#include "session/session_end.h"

#include <gtest/gtest.h>

namespace pellux::host::session {
namespace {

struct LockCase {
  const char* what;
  SessionEndFacts facts;  // authorized, time_limited, still_trusted, still_time_limited, other
  bool locks;
};

// Only an authorized, time-limited session can lock. It then does so unless the device is still
// trusted and either has become permanent or has another authorized session; once trust is gone,
// another session no longer prevents the lock.
TEST(ShouldLockWorkstation, Table) {
  const LockCase cases[] = {
      {"permanent device never locks", {true, false, true, false, false}, false},
      {"never authorized never locks", {false, false, false, false, false}, false},
      {"grant still running, last session", {true, true, true, true, false}, true},
      {"grant expired or revoked", {true, true, false, true, false}, true},
      {"revoked while another session lives", {true, true, false, false, true}, true},
      {"expired grant with another session still listed", {true, true, false, true, true}, true},
      {"made permanent meanwhile", {true, true, true, false, false}, false},
      {"another authorized session of the device", {true, true, true, true, true}, false},
  };
  for (const LockCase& c : cases) EXPECT_EQ(should_lock_workstation(c.facts), c.locks) << c.what;
}

}  // namespace
}  // namespace pellux::host::session
