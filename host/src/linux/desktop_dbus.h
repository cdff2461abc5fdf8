// The D-Bus plumbing of the desktop actions (lock, notifications): owning wrappers for the
// GLib objects involved and a private, time-bounded connection to a bus.
//
// Every connection made here is private (g_dbus_connection_new_for_address), not the shared
// one of g_bus_get: a shared connection ends the process when its bus goes away, and it
// would tie the host to whatever main context first touched it. Connecting runs on a main
// context of the calling thread's own and is cancelled after the time-out, so a missing or
// hung bus costs at most that long. Calls made on the connection pass the same time-out.
//
// The bus addresses are injectable (DesktopBuses) so that tests run against private
// dbus-daemons with fake services; nothing means the system bus and this session's bus.
//
// Threads: the functions are reentrant; a connection handed out belongs to the caller and is
// closed when its owner drops it.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "linux/glib_owned.h"
#include "os/gdbus.h"

namespace pellux::host::linux_desktop {

struct DesktopBuses {
  std::optional<std::string> system_bus_address;
  std::optional<std::string> session_bus_address;
  // Bound of connecting and of each call.
  std::chrono::milliseconds timeout = std::chrono::seconds(2);
};

// A private connection (os/gdbus.h): closed before it is dropped.
using ConnectionPtr = os::DBusConnectionPtr;
using os::connect_bus;

// The error's message ("unknown error" without one).
std::string error_text(const ErrorPtr& error);

// One method call bounded by `timeout`. `parameters` may be null (a floating reference is
// consumed); `reply_type` may be null to accept any reply.
std::expected<VariantPtr, std::string> call(GDBusConnection* connection, const char* name,
                                            const char* path, const char* interface,
                                            const char* method, GVariant* parameters,
                                            const GVariantType* reply_type,
                                            std::chrono::milliseconds timeout);

}  // namespace pellux::host::linux_desktop
