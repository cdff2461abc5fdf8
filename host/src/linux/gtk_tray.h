// The tray icon and its menu on the GTK desktop. The icon is a StatusNotifierItem
// (libayatana-appindicator3) when a StatusNotifierWatcher is on the session bus at start,
// else an XEmbed icon (gtk_tray_xembed.h). Its tooltip is "Pellux Remote  Host ID {}".
//
// The menu is the model of platform/tray_menu.h, turned into a GtkMenu (check items for the
// on/off settings, grayed entries insensitive, the "Paired devices" submenu):
//   - StatusNotifierItem: the panel shows the menu it was last given, so tick() (once a
//     second) rebuilds it whenever the snapshot's menu differs from the one shown;
//   - XEmbed: a click logs "tray click {}" (514 left, 517 right) and pops a menu built
//     from a fresh snapshot; from the popup until its command is done the open-dialog
//     counter is raised when a connection is authorized.
// A chosen entry runs its command (platform/tray_commands.h) from an idle callback, after
// the menu has closed, with the device list of the menu it came from.
//
// Threads: the main thread only. Lifetime: made by the desktop loop after start-up, ended
// when the loop ends; the icon leaves the panel with it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/gtk_consent.h"
#include "linux/gtk_questions.h"
#include "platform/tray_commands.h"

typedef struct _GtkWidget GtkWidget;

namespace pellux::host::linux_desktop {

inline constexpr const char* kTrayIconName = "video-display";

struct TrayServices {
  std::function<platform::TraySnapshot()> snapshot;
  platform::TraySettings* settings = nullptr;   // never null
  platform::TraySessions* sessions = nullptr;   // never null
  std::atomic<int>* open_dialogs = nullptr;     // never null
  std::function<void()> toggle_autostart;
  std::function<void()> open_data_folder;
  std::function<void()> start_firewall_installer;  // empty: the entry does nothing
  std::function<void()> quit;
};

enum class TrayKind { kStatusNotifier, kXEmbed };

// Whether a StatusNotifierWatcher owns its name on the session bus (false without a bus).
bool status_notifier_watcher_present();

class XEmbedIcon;

class GtkTray final : public platform::TrayDesktop {
 public:
  GtkTray(TrayServices services, GtkQuestions questions, std::string host_id, TrayKind kind);
  ~GtkTray() override;
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  // The one-second timer's part of the tray.
  void tick();

  TrayKind kind() const { return kind_; }
  // For tests: the StatusNotifierItem's current menu, or the XEmbed popup while it is open;
  // and the XEmbed icon (null for a StatusNotifierItem).
  GtkWidget* menu() const { return menu_; }
  const XEmbedIcon* xembed_icon() const { return xembed_.get(); }

  // platform::TrayDesktop
  void write_clipboard_text(std::string_view text) override;
  bool ask_yes_no(std::string_view text, std::string_view title, platform::QuestionIcon icon) override;
  void toggle_autostart() override;
  void open_data_folder() override;
  void start_firewall_installer() override;
  void quit() override;

 private:
  struct Indicator;
  static void on_item_activate(GtkWidget* item, void* self);
  static void on_popup_deactivate(GtkWidget* menu, void* self);
  static int on_idle_command(void* self);
  GtkWidget* build_menu(const std::vector<platform::MenuEntry>& entries);
  void set_indicator_menu(const platform::TraySnapshot& snapshot);
  void popup(int click_code);
  void run_pending();

  TrayServices services_;
  GtkQuestions questions_;
  std::string host_id_;
  TrayKind kind_;
  std::unique_ptr<Indicator> indicator_;
  std::unique_ptr<XEmbedIcon> xembed_;

  GtkWidget* menu_ = nullptr;  // one reference held (sunk)
  std::vector<platform::MenuEntry> shown_;       // the model of menu_
  std::vector<platform::TrayDevice> listed_;     // the devices of menu_
  std::optional<int> pending_;                   // the command chosen, not yet run
  unsigned idle_ = 0;                            // the idle source that will run it
  std::unique_ptr<platform::OpenDialogScope> popup_scope_;  // XEmbed popup open
};

}  // namespace pellux::host::linux_desktop
