#include "linux/desktop_dbus.h"

namespace pellux::host::linux_desktop {

std::string error_text(const ErrorPtr& error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

std::expected<VariantPtr, std::string> call(GDBusConnection* connection, const char* name,
                                            const char* path, const char* interface,
                                            const char* method, GVariant* parameters,
                                            const GVariantType* reply_type,
                                            std::chrono::milliseconds timeout) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(connection, name, path, interface, method,
                                               parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
                                               os::dbus_timeout_ms(timeout), nullptr, &raw));
  ErrorPtr error(raw);
  if (!reply) {
    // "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: …" reads better without the
    // remote error's name in front; log lines keep only the message.
    if (error) g_dbus_error_strip_remote_error(error.get());
    return std::unexpected(error_text(error));
  }
  return reply;
}

}  // namespace pellux::host::linux_desktop
