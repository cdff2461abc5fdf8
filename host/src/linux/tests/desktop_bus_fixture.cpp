/*
 * Runs a throwaway dbus-daemon for a test and serves fake objects on it, with helpers for
 * temporary folders, environment variables and small recording scripts. PrivateBus::start yields
 * an address, and a FakeService built with that address starts a thread that connects, registers
 * its objects, claims its names and then runs a GLib main loop. GDBus calls back on that thread
 * while the test reads the recorded calls from its own, so mutex_ guards the state both use and
 * changed_ wakes the waiting side. The bus must be started before a service is built, because the
 * service connects during construction.
 */
#include "desktop_bus_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace pellux::host::linux_desktop::testing {

namespace fs = std::filesystem;

namespace {

// A single quote cannot be escaped inside single quotes in sh, so the text is closed, an escaped
// quote is added and the text is opened again: it's becomes 'it'\''s'.
std::string sh_single_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // The old value is copied before setenv, which may invalidate the pointer getenv gave. The name
  // is kept as a bare pointer, so it must outlive this object; a string literal does.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  // A variable that was set but empty comes back empty, and one that was unset is unset again.
  if (old_)
    ::setenv(name_, old_->c_str(), 1);
  else
    ::unsetenv(name_);
}

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "pellux-actions-XXXXXX").string();
  // mkdtemp replaces the X characters in the buffer itself, so pattern holds the real name
  // afterwards. On failure path_ stays empty and the destructor removes nothing.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

PrivateBus::~PrivateBus() {
  // The daemon goes before the folder, because its socket lives in there.
  daemon_.reset();
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

bool PrivateBus::start(std::string* failure) {
  std::string pattern = (fs::temp_directory_path() / "pellux-bus-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *failure = "mkdtemp failed";
    return false;
  }
  // Stored before the later steps that can fail, so the destructor removes the folder even when
  // start returns false.
  folder_ = pattern;
  const fs::path config = folder_ / "bus.conf";
  // The unnamed stream is closed at the end of this statement, so the whole configuration is on
  // disk before the daemon is spawned.
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder_.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  auto daemon = os::ChildProcess::spawn(
      kDbusDaemon, std::vector<std::string>{"--nofork", "--print-address=1",
                                            "--config-file=" + config.string()});
  if (!daemon) {
    *failure = daemon.error();
    return false;
  }
  // The daemon prints its address once it listens, so this read also waits until clients can
  // connect.
  auto address = daemon->read_line();
  if (!address || address->empty()) {
    *failure = "dbus-daemon printed no address";
    return false;
  }
  address_ = *address;
  daemon_.emplace(std::move(*daemon));
  return true;
}

FakeService::FakeService(const std::string& address, std::vector<std::string> names,
                         std::vector<FakeObject> objects, FakeHandler handler,
                         FakeProperties properties)
    : names_(std::move(names)),
      objects_(std::move(objects)),
      handler_(std::move(handler)),
      properties_(std::move(properties)) {
  thread_ = std::thread([this, address] { run(address); });
  std::unique_lock lock(mutex_);
  // run sets ready_ after a failed setup too, so the constructor does not hang on one and
  // setup_error() is final once it returns.
  changed_.wait(lock, [this] { return ready_; });
}

FakeService::~FakeService() {
  {
    std::lock_guard lock(mutex_);
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }
  thread_.join();
}

std::string FakeService::setup_error() {
  std::lock_guard lock(mutex_);
  return setup_error_;
}

std::vector<std::string> FakeService::calls() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // The printed arguments bring their own parentheses, so a Lock without arguments reads
  // "/ScreenSaver org.freedesktop.ScreenSaver.Lock()".
  for (const auto& c : calls_) out.push_back(c.path + " " + c.interface + "." + c.method + c.args);
  return out;
}

std::vector<std::string> FakeService::wait_for_calls(std::size_t count,
                                                     std::chrono::milliseconds timeout) {
  {
    // The inner block gives the lock back before calls() takes it again; the mutex is not
    // recursive. A time-out is not reported as such: the caller sees a list shorter than count.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }
  return calls();
}

void FakeService::with_call(std::size_t index,
                            const std::function<void(const RecordedCall&)>& inspect) {
  // inspect must not call back into calls() or another method that locks, or it deadlocks. An
  // index past the end runs nothing.
  std::lock_guard lock(mutex_);
  if (index < calls_.size()) inspect(calls_[index]);
}

void FakeService::run(const std::string& address) {
  GMainContext* context = g_main_context_new();
  // GDBus delivers calls for an object to the context that was the thread default when it was
  // registered, so this push must come before the registrations below.
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  std::vector<GDBusNodeInfo*> nodes;
  std::string failure;
  if (connection == nullptr) {
    failure = error->message;
    g_error_free(error);
  } else {
    static const GDBusInterfaceVTable vtable = {&FakeService::on_call, &FakeService::on_get_property,
                                                 nullptr, {}};
    // Objects are registered before the names are requested, so a client that finds a name finds
    // its objects as well. When several steps fail, the last failure is the one reported.
    for (const auto& object : objects_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object.introspection_xml.c_str(), nullptr);
      if (node == nullptr) {
        failure = "bad introspection for " + object.path;
        break;
      }
      nodes.push_back(node);
      for (GDBusInterfaceInfo** iface = node->interfaces; *iface != nullptr; ++iface) {
        if (g_dbus_connection_register_object(connection, object.path.c_str(), *iface, &vtable,
                                              this, nullptr, nullptr) == 0) {
          failure = "register " + object.path;
        }
      }
    }
    for (const auto& name : names_) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply == nullptr) {
        failure = "own " + name;
        continue;
      }
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
      if (result != 1) failure = "not the primary owner of " + name;
    }
  }
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  {
    // Published in one step, so the constructor wakes to a complete result. Without a connection
    // the loop still runs, with nothing to serve.
    std::lock_guard lock(mutex_);
    setup_error_ = failure;
    loop_ = loop;
    ready_ = true;
  }
  changed_.notify_all();
  g_main_loop_run(loop);
  {
    // Cleared under the lock before the unref, so the destructor cannot reach a loop that has been
    // freed.
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
  }
  g_main_loop_unref(loop);
  if (connection != nullptr) {
    // Closing the connection makes the daemon release the names, so a later service can own them
    // again.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  for (GDBusNodeInfo* node : nodes) g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void FakeService::on_call(GDBusConnection*, const gchar*, const gchar* path,
                          const gchar* interface, const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeService*>(data);
  RecordedCall call;
  call.path = path;
  call.interface = interface;
  call.method = method;
  gchar* printed = g_variant_print(parameters, FALSE);
  call.args = printed;
  g_free(printed);
  // The stored record and the one given to the handler hold separate references to the parameters.
  // The handler can thus run without the lock, and a test can call calls() while it blocks.
  call.parameters.reset(g_variant_ref(parameters));
  // Recorded before the handler runs, so that a test sees a call its handler holds.
  RecordedCall recorded{call.path, call.interface, call.method, call.args,
                        VariantPtr(g_variant_ref(parameters))};
  {
    std::lock_guard lock(self->mutex_);
    self->calls_.push_back(std::move(recorded));
  }
  self->changed_.notify_all();
  std::string error;
  GVariant* reply = self->handler_ ? self->handler_(call, &error) : nullptr;
  if (reply == nullptr && !error.empty()) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.test.Failed", error.c_str());
  } else {
    // A null reply without an error text is sent as an empty result, which is what a method
    // without out arguments needs.
    g_dbus_method_invocation_return_value(invocation, reply);
  }
}

GVariant* FakeService::on_get_property(GDBusConnection*, const gchar*, const gchar* path,
                                      const gchar* interface, const gchar* name, GError** error,
                                      gpointer data) {
  auto* self = static_cast<FakeService*>(data);
  GVariant* value = self->properties_ ? self->properties_(path, interface, name) : nullptr;
  // GDBus needs the error set when no value is returned. Property reads are not recorded, so they
  // do not show up in calls().
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  }
  return value;
}

fs::path write_recording_program(const fs::path& folder, const std::string& name,
                                 const fs::path& record, int exit_code, const std::string& tail) {
  const fs::path program = folder / name;
  // The quoted path and the bare suffix join into one shell word, as in '/tmp/a b'.part. The tail
  // comes after the rename, so the record exists even when the tail hangs.
  const std::string target = sh_single_quoted(record.string());
  // The record appears whole (written aside, then renamed), so a test that waits for it
  // never reads half of it.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << target << ".part\nmv "
                         << target << ".part " << target << "\n"
                         << tail << "\nexit " << exit_code << "\n";
  ::chmod(program.c_str(), 0755);
  return program;
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so it is looked at once even with a zero timeout,
  // and a success during the last sleep still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace pellux::host::linux_desktop::testing
