#include "os/gdbus.h"

#include <algorithm>
#include <cstdint>

namespace pellux::host::os {
namespace {

struct ErrorFree {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct CancellableUnref {
  void operator()(GCancellable* c) const { g_object_unref(c); }
};
using CancellablePtr = std::unique_ptr<GCancellable, CancellableUnref>;

std::string error_text(const ErrorPtr& error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

struct MainContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

struct SourceDestroy {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};

// Keeps `context` the thread's default for the set-up, so that the asynchronous
// connection reports there and nowhere else.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ThreadDefault() { g_main_context_pop_thread_default(context_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* context_;
};

struct ConnectResult {
  bool done = false;
  GDBusConnection* connection = nullptr;
  GError* error = nullptr;
};

}  // namespace

void DBusConnectionClose::operator()(GDBusConnection* connection) const {
  if (connection == nullptr) return;
  g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
  g_object_unref(connection);
}

int dbus_timeout_ms(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 1, 1 << 30));
}

std::expected<DBusConnectionPtr, std::string> connect_bus(const std::optional<std::string>& address,
                                                          GBusType type,
                                                          std::chrono::milliseconds timeout) {
  std::string where;
  if (address) {
    where = *address;
  } else {
    GError* raw = nullptr;
    gchar* found = g_dbus_address_get_for_bus_sync(type, nullptr, &raw);
    ErrorPtr error(raw);
    if (found == nullptr) return std::unexpected(error_text(error));
    where = found;
    g_free(found);
  }

  std::unique_ptr<GMainContext, MainContextUnref> context(g_main_context_new());
  ConnectResult result;
  {
    ThreadDefault scope(context.get());
    CancellablePtr cancellable(g_cancellable_new());
    g_dbus_connection_new_for_address(
        where.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(),
        [](GObject*, GAsyncResult* async, gpointer data) {
          auto* out = static_cast<ConnectResult*>(data);
          out->connection = g_dbus_connection_new_for_address_finish(async, &out->error);
          out->done = true;
        },
        &result);
    std::unique_ptr<GSource, SourceDestroy> timer(
        g_timeout_source_new(static_cast<guint>(dbus_timeout_ms(timeout))));
    g_source_set_callback(
        timer.get(),
        [](gpointer data) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(data));
          return G_SOURCE_REMOVE;
        },
        cancellable.get(), nullptr);
    g_source_attach(timer.get(), context.get());
    // The cancellation always ends the set-up with a result, so this loop is bounded.
    while (!result.done) g_main_context_iteration(context.get(), TRUE);
  }
  ErrorPtr error(result.error);
  if (result.connection == nullptr) return std::unexpected(error_text(error));
  return DBusConnectionPtr(result.connection);
}

}  // namespace pellux::host::os
