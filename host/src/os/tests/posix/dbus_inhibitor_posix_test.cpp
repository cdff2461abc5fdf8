// The D-Bus sleep inhibitor against a private bus of the test's own, with fake logind and
// screen-saver services on it.
#include <gio/gio.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "os/child_process.h"
#include "os/dbus_inhibitor.h"

namespace pellux::host::os {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";

// A bus daemon with a configuration that activates nothing, so only the fakes answer.
class PrivateBus {
 public:
  PrivateBus() = default;
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool start(std::string* failure) {
    PrivateBus& bus = *this;
    bus.folder_ = fs::temp_directory_path() / ("pellux-bus-" + std::to_string(::getpid()));
    fs::create_directories(bus.folder_);
    const fs::path config = bus.folder_ / "bus.conf";
    std::ofstream(config)
        << "<busconfig><type>session</type><listen>unix:dir=" << bus.folder_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    auto daemon = ChildProcess::spawn(kDbusDaemon,
                                      std::vector<std::string>{"--nofork", "--print-address=1",
                                                               "--config-file=" + config.string()});
    if (!daemon) {
      *failure = daemon.error();
      return false;
    }
    auto address = daemon->read_line();
    if (!address || address->empty()) {
      *failure = "dbus-daemon printed no address";
      return false;
    }
    bus.address_ = *address;
    bus.daemon_.emplace(std::move(*daemon));
    return true;
  }
  ~PrivateBus() {
    daemon_.reset();
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  const std::string& address() const { return address_; }

 private:
  fs::path folder_;
  std::string address_;
  std::optional<ChildProcess> daemon_;
};

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// Fake logind and screen saver on their own thread and main context. logind's inhibitor
// descriptor is the write end of a pipe whose read end the fake keeps, so the test can
// see when the inhibitor lets go of it.
class FakeServices {
 public:
  FakeServices(const std::string& address, bool logind, bool screen_saver)
      : thread_([this, address, logind, screen_saver] { run(address, logind, screen_saver); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~FakeServices() {
    {
      std::lock_guard lock(mutex_);
      if (loop_ != nullptr) g_main_loop_quit(loop_);
    }
    thread_.join();
    for (int fd : held_read_ends_) ::close(fd);
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool ok() {
    std::lock_guard lock(mutex_);
    return setup_error_.empty();
  }
  std::string setup_error() {
    std::lock_guard lock(mutex_);
    return setup_error_;
  }
  // True once every logind inhibitor descriptor handed out has been closed by its holder.
  bool logind_released() {
    std::lock_guard lock(mutex_);
    for (int fd : held_read_ends_) {
      pollfd p{fd, POLLIN, 0};
      // Bounded guard: the release happens before the caller asks.
      if (::poll(&p, 1, 5000) != 1 || (p.revents & POLLHUP) == 0) return false;
    }
    return true;
  }

 private:
  void run(const std::string& address, bool logind, bool screen_saver) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    std::string failure;
    if (connection == nullptr) {
      failure = error->message;
      g_error_free(error);
    } else {
      static const GDBusInterfaceVTable vtable = {&FakeServices::on_call, nullptr, nullptr, {}};
      auto serve = [&](const char* path, int iface, const char* name) {
        if (g_dbus_connection_register_object(connection, path, node->interfaces[iface], &vtable,
                                              this, nullptr, nullptr) == 0) {
          failure = std::string("register ") + path;
          return;
        }
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        if (reply == nullptr)
          failure = std::string("own ") + name;
        else
          g_variant_unref(reply);
      };
      if (logind) serve("/org/freedesktop/login1", 0, "org.freedesktop.login1");
      if (screen_saver) serve("/org/freedesktop/ScreenSaver", 1, "org.freedesktop.ScreenSaver");
    }
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      setup_error_ = failure;
      loop_ = loop;
      ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop);
    {
      std::lock_guard lock(mutex_);
      loop_ = nullptr;
    }
    g_main_loop_unref(loop);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeServices*>(data);
    gchar* args = g_variant_print(parameters, FALSE);
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::string(interface) + "." + method + args);
    }
    g_free(args);
    if (std::string_view(interface) == "org.freedesktop.login1.Manager") {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.test.Error", "pipe");
        return;
      }
      GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes the write end
      {
        std::lock_guard lock(self->mutex_);
        self->held_read_ends_.push_back(fds[0]);
      }
      g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0),
                                                              list);
      g_object_unref(list);
    } else if (std::string_view(method) == "Inhibit") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 4242u));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::string setup_error_;
  GMainLoop* loop_ = nullptr;
  std::vector<std::string> calls_;
  std::vector<int> held_read_ends_;
  std::thread thread_;
};

class DbusInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kDbusDaemon, X_OK) != 0) GTEST_SKIP() << "needs dbus-daemon (package dbus-daemon)";
    std::string failure;
    ASSERT_TRUE(bus_.start(&failure)) << failure;
  }
  std::unique_ptr<SleepInhibitor> inhibitor() {
    DbusInhibitorConfig config;
    config.system_bus_address = bus_.address();
    config.session_bus_address = bus_.address();
    return make_dbus_sleep_inhibitor(config);
  }
  PrivateBus bus_;
};

const std::string kLogindInhibit =
    "org.freedesktop.login1.Manager.Inhibit('idle:sleep', 'Pellux Remote', "
    "'Paired devices can reach this computer', 'block')";
const std::string kScreenSaverInhibit =
    "org.freedesktop.ScreenSaver.Inhibit('Pellux Remote', 'Paired devices can reach this "
    "computer')";

TEST_F(DbusInhibitorTest, HoldsBothInhibitorsWhileAskedAndReleasesBoth) {
  FakeServices services(bus_.address(), true, true);
  ASSERT_TRUE(services.ok()) << services.setup_error();
  auto sleep = inhibitor();

  ASSERT_TRUE(sleep->apply(true).has_value());
  ASSERT_TRUE(sleep->apply(true).has_value());  // already held: nothing new is asked
  EXPECT_EQ(services.calls(), (std::vector<std::string>{kLogindInhibit, kScreenSaverInhibit}));

  ASSERT_TRUE(sleep->apply(false).has_value());
  EXPECT_TRUE(services.logind_released()) << "logind's descriptor is still open";
  const auto calls = services.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], "org.freedesktop.ScreenSaver.UnInhibit(4242,)");
}

TEST_F(DbusInhibitorTest, OneAnsweringServiceIsEnoughAndTheOtherIsAskedAgainLater) {
  FakeServices services(bus_.address(), false, true);
  ASSERT_TRUE(services.ok()) << services.setup_error();
  auto sleep = inhibitor();
  ASSERT_TRUE(sleep->apply(true).has_value());
  ASSERT_TRUE(sleep->apply(true).has_value());
  EXPECT_EQ(services.calls(), (std::vector<std::string>{kScreenSaverInhibit}));
}

TEST_F(DbusInhibitorTest, NoServiceAtAllIsAnErrorNamingBoth) {
  auto sleep = inhibitor();
  const auto held = sleep->apply(true);
  ASSERT_FALSE(held.has_value());
  EXPECT_TRUE(held.error().starts_with("no sleep inhibitor answered (logind: ")) << held.error();
  EXPECT_NE(held.error().find("; screen saver: "), std::string::npos) << held.error();
  EXPECT_TRUE(sleep->apply(false).has_value());
}

TEST_F(DbusInhibitorTest, AnUnreachableBusIsAnErrorNotAHang) {
  DbusInhibitorConfig config;
  config.system_bus_address = "unix:path=/nonexistent/pellux-bus";
  config.session_bus_address = "unix:path=/nonexistent/pellux-bus";
  auto sleep = make_dbus_sleep_inhibitor(config);
  EXPECT_FALSE(sleep->apply(true).has_value());
}

TEST_F(DbusInhibitorTest, DestroyingTheInhibitorReleasesIt) {
  FakeServices services(bus_.address(), true, false);
  ASSERT_TRUE(services.ok()) << services.setup_error();
  {
    auto sleep = inhibitor();
    ASSERT_TRUE(sleep->apply(true).has_value());
  }
  EXPECT_TRUE(services.logind_released());
}

}  // namespace
}  // namespace pellux::host::os
