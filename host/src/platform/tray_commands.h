// What the tray menu's commands do, over three small interfaces, so that both backends run
// the same rules and a test drives them with fakes:
//   10  Copy Host ID                  the host ID goes to the clipboard as text
//   11  pairing enabled, 19 receive files   flipped and saved
//   17  UPnP                          turning it on asks first and does nothing on No;
//                                     turning it off asks nothing; a change wakes the port
//                                     mapper (net/port_mapping.h)
//   12  autostart                     toggled
//   13  Remove all paired devices     after a Yes: every device removed, saved, and their
//                                     connections ended
//   14  Open settings and log folder
//   15  Quit Pellux Remote            the host's shutdown steps: the router's port mapping
//                                     is removed (when one is known), then the loop ends
//   16  firewall                      the firewall installer starts
//   100+i                             after a Yes: the i-th device of the menu that was shown
//                                     is removed by its client id (the list may have changed
//                                     while the menu was open) and its connections ended
//   0 or anything else                nothing
// While a command runs (with any question it asks), the open-dialog counter is raised when
// at least one live connection is authorized: a time-limited session's input is held back
// while the PC's user is busy with the host's own menus and questions.
//
// Threads: the tray (main) thread; the questions block it until answered.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/language.h"
#include "platform/tray_menu.h"

namespace pellux::host::platform {

// The caption of the host's own questions.
inline constexpr std::string_view kQuestionTitle = "Pellux Remote";

// The settings store as the tray changes it. Each change is made under the settings lock
// and saved before the call returns.
class TraySettings {
 public:
  virtual ~TraySettings() = default;
  virtual bool upnp_consented() = 0;
  virtual void flip_pairing_enabled() = 0;
  virtual void flip_receive_files() = 0;
  virtual void set_upnp_consented(bool consented) = 0;
  // Removes every device; returns those removed.
  virtual std::vector<TrayDevice> remove_all_devices() = 0;
  // Removes the device with this client id; nothing when it is no longer in the list.
  virtual std::optional<TrayDevice> remove_device(std::string_view client_id) = 0;
};

enum class QuestionIcon { kQuestion, kWarning };

// The desktop services the commands use.
class TrayDesktop {
 public:
  virtual ~TrayDesktop() = default;
  virtual void write_clipboard_text(std::string_view text) = 0;
  // A Yes/No question with No as the default; true for Yes.
  virtual bool ask_yes_no(std::string_view text, std::string_view title, QuestionIcon icon) = 0;
  virtual void toggle_autostart() = 0;
  virtual void open_data_folder() = 0;
  virtual void start_firewall_installer() = 0;
  virtual void quit() = 0;
};

// The session engine as the tray reaches it.
class TraySessions {
 public:
  virtual ~TraySessions() = default;
  // Whether the live-session list holds an authorized connection now.
  virtual bool any_authorized() = 0;
  // Ends the access of devices already removed from the list and saved.
  virtual void revoke(const std::vector<TrayDevice>& removed) = 0;
};

// Raises the open-dialog counter for its lifetime when `raise` is true.
class OpenDialogScope {
 public:
  OpenDialogScope(std::atomic<int>& counter, bool raise) : counter_(raise ? &counter : nullptr) {
    if (counter_ != nullptr) counter_->fetch_add(1);
  }
  ~OpenDialogScope() {
    if (counter_ != nullptr) counter_->fetch_sub(1);
  }
  OpenDialogScope(const OpenDialogScope&) = delete;
  OpenDialogScope& operator=(const OpenDialogScope&) = delete;

 private:
  std::atomic<int>* counter_;
};

struct TrayCommandContext {
  TraySettings& settings;
  TrayDesktop& desktop;
  TraySessions& sessions;
  std::atomic<int>& open_dialogs;
  std::string host_id;
  i18n::UiLanguage language = i18n::UiLanguage::English;
};

// Logs "tray menu command {}" and carries the command out. `listed` is the device list of
// the menu the command came from.
void run_tray_command(int command, const std::vector<TrayDevice>& listed,
                      const TrayCommandContext& context);

}  // namespace pellux::host::platform
