// Locking the user's session when time-limited remote help ends (the platform's
// lock_workstation; LockWorkStation on Windows).
//
// There is no one call for this on a Linux desktop, so the lock asks, in this order, until
// one answers:
//  1. logind on the system bus: the session of our own process (Manager.GetSessionByPID),
//     else the session named by XDG_SESSION_ID (Manager.GetSession), then Session.Lock on
//     it. logind passes the request on to whatever locker the session runs (GNOME Shell,
//     KDE, light-locker, xss-lock…) and answers at once, even when no locker listens; so
//     the lock counts as done only once the session's LockedHint turns true (within
//     1.5 s). Until then the other ways below are asked too, and when none of them answers
//     logind's acceptance is taken as the outcome (some lockers never set the hint).
//  2. the screen savers on the session bus, each with its Lock method:
//     org.freedesktop.ScreenSaver (/ScreenSaver and /org/freedesktop/ScreenSaver),
//     org.gnome.ScreenSaver, org.mate.ScreenSaver, org.cinnamon.ScreenSaver,
//     org.xfce.ScreenSaver.
//  3. the programs "xdg-screensaver lock", then "loginctl lock-session", found on the search
//     path and run with an argv vector, each bounded in time.
// Connecting to a bus and each D-Bus call are bounded by the buses' time-out (2 s), so a
// missing or hung service delays the lock but never blocks it for good. The outcome is
// logged in one line: "lock: locked through …", or "lock: no way to lock the session (…)"
// with every step's reason.
//
// Threads: may be called from any thread (the session thread that ends remote help); it
// blocks while it asks. Several calls may run at once; each uses connections of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "linux/desktop_dbus.h"
#include "linux/desktop_program.h"
#include "platform/desktop_platform.h"

namespace pellux::host::linux_desktop {

struct LockConfig {
  DesktopBuses buses;
  std::uint32_t pid = 0;                  // the process whose session is locked
  std::optional<std::string> session_id;  // XDG_SESSION_ID
  std::string search_path;                // where the programs of step 3 are looked up
  std::chrono::milliseconds program_bound = std::chrono::seconds(5);
  // How long logind's LockedHint may take to confirm the lock.
  std::chrono::milliseconds confirm_wait = std::chrono::milliseconds(1500);
};

// This process's pid, XDG_SESSION_ID, PATH and the real buses.
LockConfig system_lock_config();

// Locks the session as described above. 0 once one of the ways locked (or logind took the
// request), else ENOTSUP (no way answered). Every outcome is logged through `log`.
platform::SystemStatus lock_session(const LockConfig& config, const LogFn& log);

// lock_session with system_lock_config(), logging to the host's log.
platform::SystemStatus lock_workstation();

}  // namespace pellux::host::linux_desktop
