#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>

#include "os/dbus_inhibitor.h"
#include "os/gdbus.h"
#include "os/keep_awake.h"

namespace pellux::host::os {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

using ConnectionPtr = DBusConnectionPtr;

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v != nullptr) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Takes ownership of a GError and gives its message.
std::string take_message(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

class DbusSleepInhibitor final : public SleepInhibitor {
 public:
  explicit DbusSleepInhibitor(DbusInhibitorConfig config) : config_(std::move(config)) {}
  ~DbusSleepInhibitor() override { release_all(); }

  std::expected<void, std::string> apply(bool keep_awake) override {
    if (!keep_awake) {
      release_all();
      return {};
    }
    std::string logind_error;
    std::string screen_saver_error;
    if (logind_fd_ < 0) {
      if (auto held = hold_logind(); !held) logind_error = held.error();
    }
    if (!screen_saver_bus_) {
      if (auto held = hold_screen_saver(); !held) screen_saver_error = held.error();
    }
    if (logind_fd_ >= 0 || screen_saver_bus_) return {};
    return std::unexpected("no sleep inhibitor answered (logind: " + logind_error +
                           "; screen saver: " + screen_saver_error + ")");
  }

 private:
  std::expected<void, std::string> hold_logind() {
    auto bus = connect_bus(config_.system_bus_address, G_BUS_TYPE_SYSTEM, config_.timeout);
    if (!bus) return std::unexpected(bus.error());
    GError* error = nullptr;
    GUnixFDList* raw_fds = nullptr;
    VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus->get(), "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle:sleep", kInhibitWho, kInhibitWhy, "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, dbus_timeout_ms(config_.timeout), nullptr,
        &raw_fds, nullptr, &error));
    GPtr<GUnixFDList> fds(raw_fds);
    if (!reply) return std::unexpected(take_message(error));
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    if (!fds) return std::unexpected(std::string("no descriptor in the reply"));
    // g_unix_fd_list_get gives a close-on-exec duplicate that this object owns; the bus
    // connection is not needed to keep the inhibitor.
    const int fd = g_unix_fd_list_get(fds.get(), index, &error);
    if (fd < 0) return std::unexpected(take_message(error));
    logind_fd_ = fd;
    return {};
  }

  std::expected<void, std::string> hold_screen_saver() {
    auto bus = connect_bus(config_.session_bus_address, G_BUS_TYPE_SESSION, config_.timeout);
    if (!bus) return std::unexpected(bus.error());
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus->get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
        "org.freedesktop.ScreenSaver", "Inhibit", g_variant_new("(ss)", kInhibitWho, kInhibitWhy),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, dbus_timeout_ms(config_.timeout), nullptr,
        &error));
    if (!reply) return std::unexpected(take_message(error));
    guint32 cookie = 0;
    g_variant_get(reply.get(), "(u)", &cookie);
    // Screen savers tie the inhibition to the caller's connection as well, so the
    // connection stays open for as long as the cookie is held.
    screen_saver_bus_ = std::move(*bus);
    screen_saver_cookie_ = cookie;
    return {};
  }

  void release_all() {
    if (logind_fd_ >= 0) {
      ::close(logind_fd_);
      logind_fd_ = -1;
    }
    if (screen_saver_bus_) {
      GError* error = nullptr;
      VariantPtr reply(g_dbus_connection_call_sync(
          screen_saver_bus_.get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
          "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", screen_saver_cookie_),
          nullptr, G_DBUS_CALL_FLAGS_NONE, dbus_timeout_ms(config_.timeout), nullptr, &error));
      if (error != nullptr) g_error_free(error);
    }
    screen_saver_cookie_ = 0;
    screen_saver_bus_.reset();
  }

  DbusInhibitorConfig config_;
  int logind_fd_ = -1;  // held logind inhibitor
  // Held screen-saver inhibitor: the connection it was taken on and its cookie (which
  // may be 0, so the connection is what tells that it is held).
  ConnectionPtr screen_saver_bus_;
  guint32 screen_saver_cookie_ = 0;
};

}  // namespace

std::unique_ptr<SleepInhibitor> make_dbus_sleep_inhibitor(DbusInhibitorConfig config) {
  return std::make_unique<DbusSleepInhibitor>(std::move(config));
}

std::unique_ptr<SleepInhibitor> make_system_sleep_inhibitor() {
  return make_dbus_sleep_inhibitor(DbusInhibitorConfig{});
}

}  // namespace pellux::host::os
