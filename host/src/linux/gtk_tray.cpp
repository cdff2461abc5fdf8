/*
 * Builds GtkMenu widgets from the menu model, shows them through an AppIndicator or an XEmbed
 * icon, and carries the chosen entry back to platform::run_tray_command(). An activated item
 * leaves its command in pending_ and queues one idle source; run_pending() later takes the command
 * and runs it with the device list stored beside the menu. Whenever a menu is built, menu_, shown_
 * and listed_ are set together. The indicator keeps a menu from construction on and swaps it when
 * the model changes, while the XEmbed icon has one just from a click until the idle callback that
 * follows.
 */
#include "linux/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include "i18n/tr.h"
#include "linux/gtk_glib.h"
#include "linux/gtk_tray_xembed.h"
#include "log/log.h"

namespace pellux::host::linux_desktop {

namespace {

// build_menu() stores an item's command under this key and on_item_activate() reads it back, so
// both must use the same one.
constexpr const char* kCommandKey = "pellux-command";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

}  // namespace

struct GtkTray::Indicator {
  GObjectPtr<AppIndicator> indicator;
};

// Asks the bus daemon whether the name has an owner instead of calling the watcher itself, so the
// question does not start one. The call blocks for up to 2000 ms, and a missing bus, an error or a
// time-out all count as "no watcher".
bool status_notifier_watcher_present() {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // g_variant_get() writes a gboolean, which is as wide as an int; a C++ bool here would be
  // overrun.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

GtkTray::GtkTray(TrayServices services, GtkQuestions questions, std::string host_id, TrayKind kind)
    : services_(std::move(services)), questions_(questions), host_id_(std::move(host_id)), kind_(kind) {
  const std::string tip = i18n::tr(msg::kTrayTip, {host_id_});
  if (kind_ == TrayKind::kStatusNotifier) {
    indicator_ = std::make_unique<Indicator>();
    indicator_->indicator.reset(app_indicator_new("pellux-remote", kTrayIconName,
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    AppIndicator* ind = indicator_->indicator.get();
    // The item's title is what StatusNotifier hosts show as its tooltip.
    app_indicator_set_title(ind, tip.c_str());
    // The menu goes in before the status turns active, so the item appears in the panel with its
    // menu ready.
    set_indicator_menu(services_.snapshot());
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  } else {
    xembed_ = std::make_unique<XEmbedIcon>(kTrayIconName, tip, [this](int code) { popup(code); });
  }
}

// The idle source goes first because its callback holds a raw pointer to this object. The icons
// end before the menu, so neither is left showing a destroyed widget.
GtkTray::~GtkTray() {
  if (idle_ != 0) g_source_remove(idle_);
  popup_scope_.reset();
  if (indicator_) {
    app_indicator_set_status(indicator_->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    indicator_.reset();
  }
  xembed_.reset();
  // Destroying the widget does not give back the reference taken with g_object_ref_sink(), so both
  // calls are needed.
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

// Returns the menu with a floating reference: the caller must sink it, as set_indicator_menu() and
// popup() do, or hand it to a menu item as the recursion does.
GtkWidget* GtkTray::build_menu(const std::vector<platform::MenuEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const platform::MenuEntry& e : entries) {
    GtkWidget* item = nullptr;
    if (e.separator()) {
      item = gtk_separator_menu_item_new();
    } else if (platform::is_toggle_command(e.command)) {
      item = gtk_check_menu_item_new_with_label(e.text.c_str());
      // Before the handler is connected: set_active emits "activate" itself.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked());
    } else {
      item = gtk_menu_item_new_with_label(e.text.c_str());
    }
    if (e.popup()) gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(e.submenu));
    if (e.grayed()) gtk_widget_set_sensitive(item, FALSE);
    // kNone stands for "nothing chosen" in run_pending(), so such entries get no handler. The
    // command is packed into the pointer itself, so there is nothing to free with the item.
    if (e.command != platform::tray_command::kNone) {
      g_object_set_data(G_OBJECT(item), kCommandKey, GINT_TO_POINTER(e.command));
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// An equal model returns early, so the once-a-second call does not replace a menu the user may
// have open. listed_ then stays as well, and remains the list the shown menu was built from.
void GtkTray::set_indicator_menu(const platform::TraySnapshot& snapshot) {
  std::vector<platform::MenuEntry> model = platform::build_tray_menu(snapshot, i18n::ui_language());
  if (menu_ != nullptr && model == shown_) return;
  GtkWidget* menu = build_menu(model);
  g_object_ref_sink(menu);
  // The indicator gets the new menu before the old one is destroyed, so it does not hold a dead
  // menu in between.
  app_indicator_set_menu(indicator_->indicator.get(), GTK_MENU(menu));
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = menu;
  shown_ = std::move(model);
  listed_ = snapshot.devices;
}

void GtkTray::tick() {
  if (indicator_) set_indicator_menu(services_.snapshot());
}

void GtkTray::popup(int click_code) {
  log(fmt::format("tray click {}", click_code));
  if (menu_ != nullptr) return;  // already open
  const platform::TraySnapshot snapshot = services_.snapshot();
  shown_ = platform::build_tray_menu(snapshot, i18n::ui_language());
  listed_ = snapshot.devices;
  menu_ = build_menu(shown_);
  g_object_ref_sink(menu_);
  // Kept in a member because showing the popup returns at once. run_pending() releases it after
  // the command, so questions the command asks are covered too.
  popup_scope_ = std::make_unique<platform::OpenDialogScope>(*services_.open_dialogs,
                                                             services_.sessions->any_authorized());
  g_signal_connect(menu_, "deactivate", G_CALLBACK(on_popup_deactivate), this);
  // With a null event GTK uses the one being handled, here the click, to place the menu.
  gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr);
}

void GtkTray::on_item_activate(GtkWidget* item, void* self) {
  auto* tray = static_cast<GtkTray*>(self);
  // A second choice before the idle callback runs overwrites the first, and the check on idle_
  // keeps a single source queued.
  tray->pending_ = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kCommandKey));
  // The command may ask questions with nested loops: run it once the menu has closed.
  if (tray->idle_ == 0) tray->idle_ = g_idle_add(on_idle_command, tray);
}

void GtkTray::on_popup_deactivate(GtkWidget*, void* self) {
  // An item's "activate" follows the menu's "deactivate" in the same dispatch, so the idle
  // callback sees the choice, or none when the menu was dismissed.
  auto* tray = static_cast<GtkTray*>(self);
  if (tray->idle_ == 0) tray->idle_ = g_idle_add(on_idle_command, tray);
}

int GtkTray::on_idle_command(void* self) {
  auto* tray = static_cast<GtkTray*>(self);
  // Cleared before the command runs: the command may spin a nested loop, and a choice made there
  // could not queue its own callback while idle_ was still set.
  tray->idle_ = 0;
  tray->run_pending();
  return G_SOURCE_REMOVE;
}

void GtkTray::run_pending() {
  const int command = pending_.value_or(platform::tray_command::kNone);
  // Emptied before the command runs, so an idle callback inside a nested loop does not run the
  // same command again.
  pending_.reset();
  // A copy, because tick() or a new popup may replace listed_ while the command waits in a nested
  // loop.
  const std::vector<platform::TrayDevice> listed = listed_;
  if (xembed_ && menu_ != nullptr) {
    // The popup is done with: a new click builds a new one.
    gtk_widget_destroy(menu_);
    g_object_unref(std::exchange(menu_, nullptr));
  } else if (!xembed_ && command == platform::tray_command::kNone) {
    // With the indicator there is nothing to release when no command was chosen. A dismissed
    // XEmbed popup takes the first branch instead and carries on with kNone, so that popup_scope_
    // is dropped below.
    return;
  }
  const platform::TrayCommandContext context{*services_.settings, *this, *services_.sessions,
                                             *services_.open_dialogs, host_id_, i18n::ui_language()};
  platform::run_tray_command(command, listed, context);
  popup_scope_.reset();
  // Shows the command's effect in the indicator's menu without waiting for the next timer tick.
  tick();
}

void GtkTray::write_clipboard_text(std::string_view text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The length is passed explicitly because a string_view need not end in a null character.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Hands the text to a clipboard manager, if one runs, so that it outlives the host.
  gtk_clipboard_store(clipboard);
}

bool GtkTray::ask_yes_no(std::string_view text, std::string_view title, platform::QuestionIcon icon) {
  return questions_.ask(text, title, icon);
}

void GtkTray::toggle_autostart() {
  // Calling an empty std::function throws, hence the test here and in the three methods below.
  if (services_.toggle_autostart) services_.toggle_autostart();
}

void GtkTray::open_data_folder() {
  if (services_.open_data_folder) services_.open_data_folder();
}

void GtkTray::start_firewall_installer() {
  if (services_.start_firewall_installer) services_.start_firewall_installer();
}

void GtkTray::quit() {
  if (services_.quit) services_.quit();
}

}  // namespace pellux::host::linux_desktop
