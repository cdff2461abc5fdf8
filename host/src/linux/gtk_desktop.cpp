#include "linux/gtk_desktop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "i18n/tr.h"
#include "linux/gtk_countdown.h"
#include "linux/gtk_glib.h"
#include "linux/desktop_autostart.h"
#include "linux/desktop_open.h"
#include "log/log.h"
#include "shell/tray_adapters.h"

namespace pellux::host::linux_desktop {

namespace {

struct LoopStop {
  GMainLoop* loop;
  StopReason* reason;
  StopReason signal;
};

gboolean on_stop_signal(gpointer data) {
  auto* stop = static_cast<LoopStop*>(data);
  *stop->reason = stop->signal;
  g_main_loop_quit(stop->loop);
  return G_SOURCE_CONTINUE;
}

struct Ticker {
  GtkCountdown* countdown;
  GtkTray* tray;
};

gboolean on_tick(gpointer data) {
  auto* t = static_cast<Ticker*>(data);
  t->countdown->refresh();
  t->tray->tick();
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<std::shared_ptr<GtkDesktop>, std::string> GtkDesktop::open(DesktopOptions options) {
  // The desktop backend is X11 throughout (capture, input, the XTEST check of the
  // countdown), so GTK must not pick a Wayland display.
  gdk_set_allowed_backends("x11");
  // The UI-tree reader (atspi_ui_tree.h) is a libatspi client on its own thread, and
  // libatspi's state is process-wide: it attaches the applications' connections to GLib's
  // default main context, which this loop runs. GTK's accessibility bridge would use the
  // same libatspi from this thread, so it stays off; the host's own windows (menu, two
  // questions, the countdown) are then not exported to screen readers.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(fmt::format("cannot open the display \"{}\"", display ? display : ""));
  }
  return std::make_shared<GtkDesktop>(std::move(options));
}

GtkDesktop::GtkDesktop(DesktopOptions options)
    : options_(std::move(options)),
      questions_(options_.question_timeout),
      consent_(questions_, options_.notify) {}

GtkDesktop::~GtkDesktop() = default;

platform::ConsentAnswer GtkDesktop::pairing_consent(std::string_view device_name,
                                                    std::string_view confirmation_number,
                                                    std::optional<std::uint32_t> requested_seconds) const {
  return consent_.pairing_consent(device_name, confirmation_number, requested_seconds);
}

void GtkDesktop::quit() {
  reason_ = StopReason::kQuit;
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

StopReason GtkDesktop::run(std::shared_ptr<session::HostState> state,
                           const std::filesystem::path& data_folder) {
  // The autostart entry of this user and the program it starts; in tests a folder of the
  // test's own and a made-up program path.
  AutostartPaths autostart;
  if (options_.autostart_folder.empty()) {
    if (auto paths = system_autostart_paths()) {
      autostart = std::move(*paths);
    } else {
      log(paths.error());
    }
  } else {
    autostart = {options_.autostart_folder, options_.executable};
  }
  if (!options_.executable.empty()) autostart.program = options_.executable;
  const std::string executable = autostart.program.string();

  shell::StoreTraySettings settings(*state->settings);
  shell::StateTraySessions sessions(state);

  TrayServices services;
  services.snapshot = [state, autostart, executable] {
    return shell::tray_snapshot(
        *state, !autostart.folder.empty() && autostart_enabled(autostart.folder), executable);
  };
  services.settings = &settings;
  services.sessions = &sessions;
  services.open_dialogs = &state->open_dialogs;
  services.toggle_autostart = [autostart] {
    if (autostart.folder.empty()) return;
    if (auto changed = set_autostart(!autostart_enabled(autostart.folder), autostart); !changed) {
      log(changed.error());
    }
  };
  // The opener logs its own failures; the tray never waits for the file manager.
  services.open_data_folder = [data_folder] { (void)open_folder(data_folder); };
  services.start_firewall_installer = options_.start_firewall_installer;
  services.quit = [this] { quit(); };

  CountdownPorts countdown_ports = shell::countdown_ports(state);

  const TrayKind kind = options_.tray_kind.value_or(
      status_notifier_watcher_present() ? TrayKind::kStatusNotifier : TrayKind::kXEmbed);
  GtkCountdown countdown(std::move(countdown_ports), questions_);
  auto tray = std::make_unique<GtkTray>(std::move(services), questions_, state->host_id, kind);
  log(kind == TrayKind::kStatusNotifier ? "tray: StatusNotifierItem" : "tray: XEmbed icon");
  countdown_ = &countdown;
  tray_ = tray.get();

  if (options_.notify) {
    options_.notify(i18n::tr(msg::kRunningTitle), i18n::tr(msg::kRunningText, {state->host_id}));
    // The welcome of every start (the Windows host's welcome message box) as a notification of
    // its own: it tells where the host can be reached without a window that takes the focus.
    const NotifyFunction& message = options_.notify_message ? options_.notify_message : options_.notify;
    message("Pellux Remote", i18n::tr(msg::kWelcome, {state->host_id, net::local_address_text(),
                                                      std::to_string(state->port)}));
  }

  loop_ = g_main_loop_new(nullptr, FALSE);
  reason_ = StopReason::kQuit;
  LoopStop on_int{loop_, &reason_, StopReason::kSigint};
  LoopStop on_term{loop_, &reason_, StopReason::kSigterm};
  Ticker ticker{&countdown, tray.get()};
  {
    MainSource sigint(g_unix_signal_add(SIGINT, on_stop_signal, &on_int));
    MainSource sigterm(g_unix_signal_add(SIGTERM, on_stop_signal, &on_term));
    MainSource timer(g_timeout_add(1000, on_tick, &ticker));
    countdown.refresh();
    g_main_loop_run(loop_);
  }
  g_main_loop_unref(std::exchange(loop_, nullptr));

  // The icon leaves the panel before the process ends.
  tray_ = nullptr;
  countdown_ = nullptr;
  tray.reset();
  return reason_;
}

}  // namespace pellux::host::linux_desktop
