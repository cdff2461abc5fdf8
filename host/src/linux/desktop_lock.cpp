#include "linux/desktop_lock.h"

#include <unistd.h>

#include <array>
#include <cerrno>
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

Outcome lock_through_logind(const LockConfig& config) {
  auto bus = connect_bus(config.buses.system_bus_address, G_BUS_TYPE_SYSTEM,
                         config.buses.timeout);
  if (!bus) return std::unexpected(bus.error());
  auto found = call(bus->get(), kLogind, kLogindPath, kManager, "GetSessionByPID",
                    g_variant_new("(u)", config.pid), G_VARIANT_TYPE("(o)"), config.buses.timeout);
  if (found) {
    const gchar* path = nullptr;
    g_variant_get(found->get(), "(&o)", &path);
    auto locked = call(bus->get(), kLogind, path, kSession, "Lock", nullptr, nullptr,
                       config.buses.timeout);
    if (!locked) return std::unexpected(std::string(path) + ": " + locked.error());
    return "logind (" + std::string(path) + ")";
  }
  // A host started outside the session's process tree (a user service, say) has no
  // session of its own; the session it was started for is then named by XDG_SESSION_ID.
  if (!config.session_id || config.session_id->empty()) {
    return std::unexpected(found.error() + "; no XDG_SESSION_ID");
  }
  auto locked = call(bus->get(), kLogind, kLogindPath, kManager, "LockSession",
                     g_variant_new("(s)", config.session_id->c_str()), nullptr,
                     config.buses.timeout);
  if (!locked) {
    return std::unexpected(found.error() + "; session " + *config.session_id + ": " +
                           locked.error());
  }
  return "logind (session " + *config.session_id + ")";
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
  Outcome logind = lock_through_logind(config);
  if (logind) {
    say("lock: locked through " + *logind);
    return 0;
  }
  Outcome saver = lock_through_screen_saver(config);
  if (saver) {
    say("lock: locked through " + *saver + " (logind: " + logind.error() + ")");
    return 0;
  }
  Outcome xdg = lock_through_program(config, "xdg-screensaver", {"lock"});
  if (xdg) {
    say("lock: locked through " + *xdg);
    return 0;
  }
  Outcome loginctl = lock_through_program(config, "loginctl", {"lock-session"});
  if (loginctl) {
    say("lock: locked through " + *loginctl);
    return 0;
  }
  say("lock: no way to lock the session (logind: " + logind.error() +
      "; screen savers: " + saver.error() + "; xdg-screensaver: " + xdg.error() +
      "; loginctl: " + loginctl.error() + ")");
  return ENOTSUP;
}

platform::SystemStatus lock_workstation() {
  return lock_session(system_lock_config(), [](std::string_view line) { host::log(line); });
}

}  // namespace pellux::host::linux_desktop
