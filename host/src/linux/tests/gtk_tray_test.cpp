/*
 * Checks the tray on a running GTK desktop: that a StatusNotifier watcher is found by the
 * ownership of its bus name, and that the menu mirrors the settings and carries out its commands.
 * One TraySnapshot on the test's stack is the shared state: the services' snapshot function copies
 * it out, MemorySettings writes to it through a pointer, and the test edits it directly. A rebuilt
 * menu is recognised by comparing tray.menu() pointers. Commands run from the main loop, so the
 * test must pump between activating an entry and checking its effect.
 */
#include "linux/gtk_tray.h"

#include <gtest/gtest.h>

#include "linux/tests/gtk_desktop_fixture.h"
#include "linux/tests/x11_xvfb_fixture.h"

namespace pellux::host::linux_desktop {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

struct MemorySettings final : platform::TraySettings {
  platform::TraySnapshot* snap;
  explicit MemorySettings(platform::TraySnapshot* s) : snap(s) {}
  bool upnp_consented() override { return snap->upnp_consented; }
  void flip_pairing_enabled() override { snap->pairing_enabled = !snap->pairing_enabled; }
  void flip_receive_files() override { snap->receive_files = !snap->receive_files; }
  void set_upnp_consented(bool on) override { snap->upnp_consented = on; }
  // The exchange returns the old list and empties the snapshot's in one step, so a second call
  // returns an empty list.
  std::vector<platform::TrayDevice> remove_all_devices() override { return std::exchange(snap->devices, {}); }
  std::optional<platform::TrayDevice> remove_device(std::string_view) override { return std::nullopt; }
};

struct NoSessions final : platform::TraySessions {
  bool any_authorized() override { return false; }
  void revoke(const std::vector<platform::TrayDevice>&) override {}
};

// The GtkCheckMenuItem of the menu with this label.
GtkWidget* menu_item(GtkWidget* menu, std::string_view label) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* found = nullptr;
  for (GList* i = items; i != nullptr; i = i->next) {
    const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
    // The label can be null, and a string_view must not be compared with a null pointer. The loop
    // runs on after a match, so of two equal labels the last one wins.
    if (l != nullptr && label == l) found = GTK_WIDGET(i->data);
  }
  // The caller owns the list but not the widgets in it, so the result is valid only as long as the
  // menu is.
  g_list_free(items);
  return found;
}

TEST(GtkTray, WatcherIsFoundOnlyWhileItsNameIsOwned) {
  PELLUX_GTK_DESKTOP();
  EXPECT_FALSE(status_notifier_watcher_present());
  bool acquired = false;
  const guint owner = g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr,
      &acquired, nullptr);
  // The name is granted asynchronously and the callback comes from the main loop, so the check
  // below has to wait for it.
  ASSERT_TRUE(pump_until([&] { return acquired; }));
  EXPECT_TRUE(status_notifier_watcher_present());
  g_bus_unown_name(owner);
}

TEST(GtkTray, StatusNotifierMenuFollowsTheSettingsAndRunsItsCommands) {
  PELLUX_GTK_DESKTOP();
  linux_x11::testing::LogCapture log;
  platform::TraySnapshot snap;
  snap.host_id = "1234 5678 9012";
  snap.lan_address = "10.1.2.3";
  snap.port = 47800;
  snap.receive_files = true;
  MemorySettings settings(&snap);
  NoSessions sessions;
  std::atomic<int> open_dialogs{0};
  TrayServices services;
  services.snapshot = [&snap] { return snap; };
  services.settings = &settings;
  services.sessions = &sessions;
  services.open_dialogs = &open_dialogs;

  // Declared after everything that the services point to, so it is destroyed first.
  GtkTray tray(services, GtkQuestions(30s), snap.host_id, TrayKind::kStatusNotifier);
  ASSERT_NE(tray.menu(), nullptr);
  GtkWidget* first_menu = tray.menu();
  GtkWidget* files = menu_item(tray.menu(), "Allow receiving files");
  ASSERT_NE(files, nullptr);
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(files));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(files)));
  EXPECT_FALSE(gtk_widget_get_sensitive(menu_item(tray.menu(), "Host ID  1234 5678 9012")));
  EXPECT_NE(menu_item(tray.menu(), "Local network  10.1.2.3:47800"), nullptr);

  // Unchanged settings keep the menu the panel has.
  tray.tick();
  EXPECT_EQ(tray.menu(), first_menu);

  // The entry runs its command once the menu is done, and the menu then shows the change.
  gtk_menu_item_activate(GTK_MENU_ITEM(files));
  EXPECT_TRUE(snap.receive_files);  // not yet: the command waits for the menu to close
  ASSERT_TRUE(pump_until([&] { return !snap.receive_files; }));
  EXPECT_TRUE(log.contains("tray menu command 19"));
  ASSERT_TRUE(pump_until([&] { return tray.menu() != first_menu; }));
  GtkWidget* files_now = menu_item(tray.menu(), "Allow receiving files");
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(files_now)));

  // A change made elsewhere (a pairing) reaches the menu at the next tick.
  snap.devices.push_back({"ab", "New phone", std::nullopt});
  GtkWidget* before = tray.menu();
  tray.tick();
  EXPECT_NE(tray.menu(), before);
  GtkWidget* paired = menu_item(tray.menu(), "Paired devices");
  ASSERT_NE(paired, nullptr);
  // menu_item looks only at direct children, so the submenu is searched separately.
  EXPECT_NE(menu_item(gtk_menu_item_get_submenu(GTK_MENU_ITEM(paired)), "Remove “New phone”"), nullptr);
}

}  // namespace
}  // namespace pellux::host::linux_desktop
