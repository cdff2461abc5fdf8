// The Linux sleep inhibitor (Linux build only): keeps an inhibitor of logind and one of
// the session's screen saver while asked to, through GIO's GDBus.
//
//  - logind, system bus: org.freedesktop.login1.Manager.Inhibit("idle:sleep",
//    "Pellux Remote", <why>, "block") returns a file descriptor; the inhibitor lasts until
//    that descriptor is closed.
//  - screen saver, session bus: org.freedesktop.ScreenSaver.Inhibit("Pellux Remote", <why>)
//    returns a cookie for UnInhibit; this is what keeps the display on, as
//    ES_DISPLAY_REQUIRED does on Windows.
// Sleep counts as prevented when at least one of them answers; the one that did not is
// asked again at the next period. Each bus is reached over a private connection, with
// every step bounded by the time-out, so a missing or hung service never blocks the
// keep-awake thread for long nor ends the process.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "os/keep_awake.h"

namespace pellux::host::os {

inline constexpr const char* kInhibitWho = "Pellux Remote";
inline constexpr const char* kInhibitWhy = "Paired devices can reach this computer";

struct DbusInhibitorConfig {
  // D-Bus addresses; nothing means the system bus and the session bus of this session.
  std::optional<std::string> system_bus_address;
  std::optional<std::string> session_bus_address;
  std::chrono::milliseconds timeout = std::chrono::seconds(3);
};

std::unique_ptr<SleepInhibitor> make_dbus_sleep_inhibitor(DbusInhibitorConfig config);

}  // namespace pellux::host::os
