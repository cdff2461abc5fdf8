/*
 * Launches a dbus-daemon on a configuration written for it, then answers desktop calls sent over
 * that bus from a worker thread. The address the daemon prints is what the fake services connect
 * to, so the bus has to be up first. The worker connects, registers its objects, claims its names
 * and reports the outcome once; after that a GLib loop runs the callbacks, which append Notify and
 * Lock calls to vectors. The test's thread copies those vectors or sleeps on a condition variable
 * until they hold what it wants. One mutex covers the vectors, the start-up result and the loop
 * pointer.
 */
#include "desktop_ui_bus_fixture.h"

#include <gio/gio.h>

#include <fstream>

namespace pellux::e2e {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";

// GDBus checks incoming calls against this description before it runs the callback. The input
// arguments of Notify must therefore stay in step with the format string that unpacks them in
// on_call.
constexpr const char* kNotificationsXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "</interface></node>";

constexpr const char* kScreenSaverXml =
    "<node><interface name='org.freedesktop.ScreenSaver'><method name='Lock'/></interface></node>";

}  // namespace

std::expected<PrivateSessionBus, std::string> PrivateSessionBus::start(const fs::path& folder) {
  const auto program = find_program("dbus-daemon");
  if (!program) return std::unexpected(std::string(kNoDbus));
  fs::create_directories(folder);
  // A session bus that listens only in the test's folder, lets every client own any name
  // and activates no services (no <servicedir>), so a name nobody owns fails at once.
  const fs::path config = folder / "bus.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the daemon reads it. With unix:dir the daemon picks the socket's name itself, which is
  // why the address has to be read back from its output.
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  const fs::path out = folder / "address";
  ProcessLaunch launch;
  launch.program = *program;
  // Without --nofork the daemon would detach, and the process object would be watching a parent
  // that had already ended. Descriptor 1 is standard output, which goes to the file polled below.
  launch.args = {"--nofork", "--nosyslog", "--print-address=1", "--config-file=" + config.string()};
  launch.env = {"PATH=/usr/bin:/bin"};
  launch.output = out;
  auto process = BackgroundProcess::start(launch);
  if (!process) return std::unexpected(process.error());
  std::string address;
  const bool printed = wait_until(
      [&] {
        const std::string text = read_text_file(out);
        // The newline proves the address is complete; a half-written line must not be taken. Until
        // it appears, the wait ends early only if the daemon has died, and the address then stays
        // empty.
        if (text.find('\n') == std::string::npos) return !process->running();
        address = text.substr(0, text.find('\n'));
        return true;
      },
      std::chrono::seconds(10));
  // The prefix test catches the early exit, where the wait succeeded but the address is still
  // empty.
  if (!printed || !address.starts_with("unix:")) {
    return std::unexpected("dbus-daemon printed no address:\n" + read_text_file(out));
  }
  return PrivateSessionBus(std::move(*process), address);
}

// The GDBus callbacks, on the services' own thread.
struct FakeCalls {
  // Each branch has to answer the invocation exactly once, as the return functions consume it.
  // Recording comes before the reply, so a caller that has its reply can rely on the call being in
  // the list already.
  static void on_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeDesktopServices*>(data);
    const std::string_view m = method;
    if (m == "Lock") {
      // The same interface is registered at two paths, and the stored path tells which of them was
      // called. A null result below stands for an empty reply.
      self->record_lock(path);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "GetCapabilities") {
      // No "body-markup": the host sends its text as it is.
      const gchar* none[] = {nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "pellux-e2e", "test", "1", "1.2"));
    } else if (m == "Notify") {
      const gchar* app = nullptr;
      guint32 replaces = 0;
      const gchar* icon = nullptr;
      const gchar* title = nullptr;
      const gchar* body = nullptr;
      GVariant* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 expiry = 0;
      // The &s strings are borrowed from the parameters and must not be freed; they are copied
      // into the record before the call returns. The two @ values are new references, hence the
      // unrefs below.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &title, &body,
                    &actions, &hints, &expiry);
      self->record_notification({app, title, body});
      g_variant_unref(actions);
      g_variant_unref(hints);
      // The first ID returned is 1. The counter is shared by all service objects in the process,
      // and a call that asks to replace a notification gets a new ID as well.
      static guint32 next_id = 0;
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++next_id));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 method);
    }
  }
};

// The worker keeps a raw pointer to the object, which stays valid when the unique_ptr is moved
// because the object itself does not move. On failure the unique_ptr goes out of scope here, and
// its destructor joins the worker.
std::expected<std::unique_ptr<FakeDesktopServices>, std::string> FakeDesktopServices::start(
    const std::string& address) {
  std::unique_ptr<FakeDesktopServices> services(new FakeDesktopServices());
  services->thread_ = std::thread([s = services.get(), address] { s->run(address); });
  std::string failure;
  {
    std::unique_lock lock(services->mutex_);
    // There is no time limit here, so run() must set ready_ on its failure paths too. The
    // predicate also covers a worker that finished before this wait began.
    services->changed_.wait(lock, [&] { return services->ready_; });
    failure = services->setup_error_;
  }
  if (!failure.empty()) return std::unexpected("fake desktop services: " + failure);
  return services;
}

FakeDesktopServices::~FakeDesktopServices() {
  {
    std::lock_guard lock(mutex_);
    // run() clears loop_ under this mutex before it drops its reference, so a non-null pointer
    // seen here still refers to a live loop.
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }
  // The join must come after the lock is released: run() needs the mutex to clear loop_, and
  // holding it here would deadlock.
  if (thread_.joinable()) thread_.join();
}

void FakeDesktopServices::run(std::string address) {
  // A main context of this thread's own: the test's thread runs no GLib loop.
  GMainContext* context = g_main_context_new();
  // GDBus delivers an object's calls to the context that was the thread's default at registration,
  // so this push has to come before the objects are registered.
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  std::string failure;
  // The message-bus flag makes GDBus send the Hello that a bus demands before other calls, such as
  // the RequestName calls below.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  std::vector<GDBusNodeInfo*> nodes;
  if (connection == nullptr) {
    failure = error->message;
    g_error_free(error);
  } else {
    static const GDBusInterfaceVTable vtable = {&FakeCalls::on_call, nullptr, nullptr, {}};
    const std::pair<const char*, const char*> objects[] = {
        {"/org/freedesktop/Notifications", kNotificationsXml},
        {"/ScreenSaver", kScreenSaverXml},
        {"/org/freedesktop/ScreenSaver", kScreenSaverXml}};
    // Objects go up before the names are claimed, so a client that sees a name owned also finds
    // its object. If several steps fail, the last failure is the one reported.
    for (const auto& [path, xml] : objects) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
      nodes.push_back(node);
      if (g_dbus_connection_register_object(connection, path, node->interfaces[0], &vtable, this,
                                            nullptr, nullptr) == 0) {
        failure = std::string("cannot register ") + path;
      }
    }
    for (const char* name : {kNotifications, kScreenSaver}) {
      // Flag 4: do not queue; 1 in the reply: the primary owner.
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // A call that fails or exceeds its 5 seconds leaves 0 here, which counts as a refusal just
      // like a reply other than 1.
      guint32 result = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      }
      if (result != 1) failure = std::string("cannot own ") + name;
    }
  }
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  {
    // The result, the loop and the flag change under one lock, so start() cannot wake to a
    // half-set state. This also happens after a failure, where the loop is created but not run.
    std::lock_guard lock(mutex_);
    setup_error_ = failure;
    loop_ = loop;
    ready_ = true;
  }
  changed_.notify_all();
  if (failure.empty()) g_main_loop_run(loop);
  {
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
  }
  g_main_loop_unref(loop);
  if (connection != nullptr) {
    // Closing the connection makes the bus release both names.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  for (GDBusNodeInfo* node : nodes) {
    if (node != nullptr) g_dbus_node_info_unref(node);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void FakeDesktopServices::record_notification(Notification n) {
  {
    std::lock_guard lock(mutex_);
    notifications_.push_back(std::move(n));
  }
  // Notifying after the unlock lets a woken waiter take the mutex straight away.
  changed_.notify_all();
}

void FakeDesktopServices::record_lock(std::string path) {
  {
    std::lock_guard lock(mutex_);
    locks_.push_back(std::move(path));
  }
  changed_.notify_all();
}

// Returns a copy, because the worker may append and reallocate the vector as soon as the lock is
// gone.
std::vector<Notification> FakeDesktopServices::notifications() {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<std::string> FakeDesktopServices::locks() {
  std::lock_guard lock(mutex_);
  return locks_;
}

// The whole list is searched before sleeping, so a notification that arrived before the call
// counts at once.
bool FakeDesktopServices::wait_for_notification(std::string_view part,
                                                std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    for (const Notification& n : notifications_) {
      if (n.body.find(part) != std::string::npos) return true;
    }
    return false;
  });
}

// The count runs from the start of the services, not from this call: after one lock, waiting for
// the next takes a count of 2.
bool FakeDesktopServices::wait_for_locks(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return locks_.size() >= count; });
}

}  // namespace pellux::e2e
