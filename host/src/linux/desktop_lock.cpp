#include "linux/desktop_lock.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <vector>

#include "log/log.h"
#include "os/environment.h"

namespace pellux::host::linux_desktop {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";

struct ScreenSaver {
  const char* name;
  const char* path;
  const char* interface;
};

// KDE serves org.freedesktop.ScreenSaver on both paths; other desktops only on the second,
// where some offer no Lock at all (the call then fails and the next one is asked).
constexpr std::array<ScreenSaver, 6> kScreenSavers = {{
    {"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    {"org.mate.ScreenSaver", "/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
    {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"},
    {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver", "org.xfce.ScreenSaver"},
}};

// How it locked, or why it could not.
using Outcome = std::expected<std::string, std::string>;

struct LogindOutcome {
  std::string session;     // the session's object path
  bool confirmed = false;  // its LockedHint turned true
};

std::optional<bool> locked_hint(GDBusConnection* bus, const std::string& session,
                                std::chrono::milliseconds timeout) {
  auto reply = call(bus, kLogind, session.c_str(), "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", kSession, "LockedHint"), G_VARIANT_TYPE("(v)"), timeout);
  if (!reply) return std::nullopt;
  GVariant* raw = nullptr;
  g_variant_get(reply->get(), "(v)", &raw);
  VariantPtr value(raw);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

std::expected<LogindOutcome, std::string> lock_through_logind(const LockConfig& config) {
  auto bus = connect_bus(config.buses.system_bus_address, G_BUS_TYPE_SYSTEM,
                         config.buses.timeout);
  if (!bus) return std::unexpected(bus.error());
  auto found = call(bus->get(), kLogind, kLogindPath, kManager, "GetSessionByPID",
                    g_variant_new("(u)", config.pid), G_VARIANT_TYPE("(o)"), config.buses.timeout);
  if (!found) {
    // A host started outside the session's process tree (a user service, say) has no
    // session of its own; the session it was started for is then named by XDG_SESSION_ID.
    if (!config.session_id || config.session_id->empty()) {
      return std::unexpected(found.error() + "; no XDG_SESSION_ID");
    }
    auto named = call(bus->get(), kLogind, kLogindPath, kManager, "GetSession",
                      g_variant_new("(s)", config.session_id->c_str()), G_VARIANT_TYPE("(o)"),
                      config.buses.timeout);
    if (!named) {
      return std::unexpected(found.error() + "; session " + *config.session_id + ": " +
                             named.error());
    }
    found = std::move(named);
  }
  const gchar* path = nullptr;
  g_variant_get(found->get(), "(&o)", &path);
  LogindOutcome outcome{path, false};
  auto locked = call(bus->get(), kLogind, path, kSession, "Lock", nullptr, nullptr,
                     config.buses.timeout);
  if (!locked) return std::unexpected(outcome.session + ": " + locked.error());
  // logind only passes the request on as a signal and answers at once, whether or not a
  // locker listens. Lockers that do lock set the session's LockedHint, so the hint tells
  // a locked screen from a request that went nowhere.
  const auto deadline = std::chrono::steady_clock::now() + config.confirm_wait;
  for (;;) {
    if (locked_hint(bus->get(), outcome.session, config.buses.timeout).value_or(false)) {
      outcome.confirmed = true;
      return outcome;
    }
    if (std::chrono::steady_clock::now() >= deadline) return outcome;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Outcome lock_through_screen_saver(const LockConfig& config) {
  auto bus = connect_bus(config.buses.session_bus_address, G_BUS_TYPE_SESSION,
                         config.buses.timeout);
  if (!bus) return std::unexpected(bus.error());
  std::string reasons;
  for (const ScreenSaver& saver : kScreenSavers) {
    auto locked = call(bus->get(), saver.name, saver.path, saver.interface, "Lock", nullptr,
                       nullptr, config.buses.timeout);
    if (locked) return std::string(saver.name) + " " + saver.path;
    if (!reasons.empty()) reasons += "; ";
    reasons += std::string(saver.name) + " " + saver.path + ": " + locked.error();
  }
  return std::unexpected(reasons);
}

Outcome lock_through_program(const LockConfig& config, const char* name,
                             std::vector<std::string> args) {
  const auto program = find_program(name, config.search_path);
  if (!program) return std::unexpected(std::string("not found"));
  auto code = run_bounded(*program, args, config.program_bound);
  if (!code) return std::unexpected(code.error());
  if (*code != 0) return std::unexpected("exit code " + std::to_string(*code));
  std::string how = name;
  for (const auto& arg : args) how += " " + arg;
  return how;
}

}  // namespace

LockConfig system_lock_config() {
  LockConfig config;
  config.pid = static_cast<std::uint32_t>(::getpid());
  config.session_id = os::env_text("XDG_SESSION_ID");
  config.search_path = process_search_path();
  return config;
}

platform::SystemStatus lock_session(const LockConfig& config, const LogFn& log) {
  auto say = [&](std::string_view line) {
    if (log) log(line);
  };
  const auto logind = lock_through_logind(config);
  if (logind && logind->confirmed) {
    say("lock: locked through logind (" + logind->session + ")");
    return 0;
  }
  // A request logind took but no locker confirmed is not enough after remote help: the
  // other ways are asked as well (locking a locked screen again does no harm).
  const std::string logind_note =
      logind ? "logind took the request for " + logind->session +
                   " but the session did not report locked"
             : "logind: " + logind.error();
  const Outcome saver = lock_through_screen_saver(config);
  if (saver) {
    say("lock: locked through " + *saver + " (" + logind_note + ")");
    return 0;
  }
  const Outcome xdg = lock_through_program(config, "xdg-screensaver", {"lock"});
  if (xdg) {
    say("lock: locked through " + *xdg + " (" + logind_note + ")");
    return 0;
  }
  const Outcome loginctl = lock_through_program(config, "loginctl", {"lock-session"});
  if (loginctl) {
    say("lock: locked through " + *loginctl + " (" + logind_note + ")");
    return 0;
  }
  const std::string reasons = "screen savers: " + saver.error() +
                              "; xdg-screensaver: " + xdg.error() +
                              "; loginctl: " + loginctl.error();
  if (logind) {
    // Some lockers never set the hint; logind's answer is then the best there is.
    say("lock: " + logind_note + ", and nothing else answered (" + reasons + ")");
    return 0;
  }
  say("lock: no way to lock the session (" + logind_note + "; " + reasons + ")");
  return ENOTSUP;
}

platform::SystemStatus lock_workstation() {
  return lock_session(system_lock_config(), [](std::string_view line) { host::log(line); });
}

}  // namespace pellux::host::linux_desktop
