// Private D-Bus daemons and fake desktop services for the desktop-action tests.
//
// PrivateBus starts a dbus-daemon of the test's own that listens in a temporary folder and
// activates nothing, so only the fakes answer and the user's session and system buses are
// never touched. FakeService serves objects on such a bus from a thread of its own (with its
// own main context), owns well-known names, records every call it gets and answers through
// the test's handler. Both stop when destroyed.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "linux/desktop_dbus.h"
#include "os/child_process.h"

namespace pellux::host::linux_desktop::testing {

inline constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";

class PrivateBus {
 public:
  PrivateBus() = default;
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus();
  // Starts the daemon; false with the reason when it could not.
  bool start(std::string* failure);
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path folder_;
  std::string address_;
  std::optional<os::ChildProcess> daemon_;
};

struct FakeObject {
  std::string path;
  std::string introspection_xml;  // a <node> with the interfaces served on `path`
};

struct RecordedCall {
  std::string path;
  std::string interface;
  std::string method;
  std::string args;  // g_variant_print of the parameters
  VariantPtr parameters;
};

// The reply of a call (a tuple or null for none) or, when it returns nothing and sets
// `error`, that D-Bus error text.
using FakeHandler = std::function<GVariant*(const RecordedCall& call, std::string* error)>;
// The value of a property (path, interface, name), or null when there is none.
using FakeProperties =
    std::function<GVariant*(const std::string& path, const std::string& interface,
                            const std::string& name)>;

class FakeService {
 public:
  FakeService(const std::string& address, std::vector<std::string> names,
              std::vector<FakeObject> objects, FakeHandler handler,
              FakeProperties properties = {});
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;
  ~FakeService();

  // Empty when the service is up and owns its names.
  std::string setup_error();
  // "<path> <interface>.<method><args>" for each call so far.
  std::vector<std::string> calls();
  // Waits up to `timeout` until at least `count` calls arrived; the calls then.
  std::vector<std::string> wait_for_calls(std::size_t count, std::chrono::milliseconds timeout);
  // Runs `inspect` on the recorded call `index` under the service's lock.
  void with_call(std::size_t index, const std::function<void(const RecordedCall&)>& inspect);

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar* path,
                                   const gchar* interface, const gchar* name, GError** error,
                                   gpointer data);
  void run(const std::string& address);

  std::vector<std::string> names_;
  std::vector<FakeObject> objects_;
  FakeHandler handler_;
  FakeProperties properties_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::string setup_error_;
  GMainLoop* loop_ = nullptr;
  std::vector<RecordedCall> calls_;
  std::thread thread_;
};

// Sets (or, with nothing, unsets) one environment variable and puts the old value back at
// the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A temporary folder removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes an executable /bin/sh script `name` into `folder` that appends each argument, one
// per line, to `record`, then runs `tail` (may be empty) and exits with `exit_code`.
std::filesystem::path write_recording_program(const std::filesystem::path& folder,
                                              const std::string& name,
                                              const std::filesystem::path& record,
                                              int exit_code, const std::string& tail = "");

// The lines of a file (nothing when it cannot be read).
std::vector<std::string> read_lines(const std::filesystem::path& path);

// Waits up to `timeout` for `done` to be true, looking every 10 ms.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace pellux::host::linux_desktop::testing
