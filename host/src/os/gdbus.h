// Private D-Bus connections with a bounded set-up, for the Linux parts that talk to the
// session's services (the sleep inhibitors here, the lock, notifications and the
// desktop's services in host/src/linux). Linux only: included by *_posix.cpp files and the
// Linux backend.
//
// Private connections (not the shared g_bus_get ones) do not end the process when the bus
// goes away, and closing one lets the bus, and any service watching the caller's name, see
// it go at once.
//
// Threads: connect_bus may be called from any thread; it runs the asynchronous set-up on a
// main context of the call's own. A connection is then usable from any thread (GDBus is
// thread-safe).
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace pellux::host::os {

// Closes the private connection before dropping it.
struct DBusConnectionClose {
  void operator()(GDBusConnection* connection) const;
};
using DBusConnectionPtr = std::unique_ptr<GDBusConnection, DBusConnectionClose>;

// A private connection to the bus at `address`, or to the bus of `type` when there is none,
// set up within `timeout` (a time-out cancels it). Errors: GLib's message ("unknown error"
// without one).
std::expected<DBusConnectionPtr, std::string> connect_bus(const std::optional<std::string>& address,
                                                          GBusType type,
                                                          std::chrono::milliseconds timeout);

// A time-out for GDBus calls: whole milliseconds, at least 1.
int dbus_timeout_ms(std::chrono::milliseconds timeout);

}  // namespace pellux::host::os
