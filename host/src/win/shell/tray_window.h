// The hidden tray window "PelluxRemoteTray" and its notification icon, on the main thread.
//
// Start (main_win.cpp, after start-up): create() registers the class and makes the window
// (no style, zero size, never shown), sets timer 1 (1000 ms: the countdown refresh) and adds
// the icon (resource 1 at the small-icon size, else the stock application icon; tip "Pellux
// Remote  Host ID {}" cut to 127 units). The window procedure:
//   WM_TIMER           the countdown refresh
//   WM_APP + 1         the icon's callback: a right or left click (WM_CONTEXTMENU,
//                      WM_LBUTTONUP, WM_RBUTTONUP) logs "tray click {}" and shows the menu
//                      (platform/tray_menu.h) at the cursor; the chosen command runs through
//                      platform/tray_commands.h
//   WM_APP + 2         a balloon with the posted text (post_tray_notification, any thread)
//   WM_DESTROY         PostQuitMessage(0)
// run_loop() pumps messages until WM_QUIT, then the icon is removed.
//
// Threads: create, run_loop and the window procedure on the main thread; only
// post_tray_notification may be called from others. Lifetime: one for the process.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tray_commands.h"
#include "session/host_state.h"

namespace pellux::host::win {

inline constexpr const wchar_t* kTrayClass = L"PelluxRemoteTray";
inline constexpr UINT kTrayIconMessage = WM_APP + 1;
inline constexpr UINT kTrayBalloonMessage = WM_APP + 2;
inline constexpr UINT_PTR kTrayTimer = 1;

class CountdownWindow;

// Posts the text as a balloon to the tray window; dropped while no tray window exists.
void post_tray_notification(std::string_view text);

struct TrayOptions {
  std::filesystem::path data_folder;               // "Open settings and log folder"
  std::filesystem::path executable;                // the Run value and the firewall entry's check
  std::function<void()> start_firewall_installer;  // empty: the entry does nothing
};

class TrayWindow final : public platform::TrayDesktop {
 public:
  // Error: "window" when the window can't be made.
  static std::expected<std::unique_ptr<TrayWindow>, std::string> create(
      std::shared_ptr<session::HostState> state, TrayOptions options);
  ~TrayWindow() override;
  TrayWindow(const TrayWindow&) = delete;
  TrayWindow& operator=(const TrayWindow&) = delete;

  // The balloon "Pellux Remote is running" and its text with the host ID.
  void show_balloon(std::string_view title, std::string_view text);
  // Until WM_QUIT; then the icon leaves the notification area.
  void run_loop();
  HWND window() const { return window_; }

  // platform::TrayDesktop
  void write_clipboard_text(std::string_view text) override;
  bool ask_yes_no(std::string_view text, std::string_view title,
                  platform::QuestionIcon icon) override;
  void toggle_autostart() override;
  void open_data_folder() override;
  void start_firewall_installer() override;
  void quit() override;

 private:
  TrayWindow(std::shared_ptr<session::HostState> state, TrayOptions options);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void add_icon();
  void remove_icon();
  void show_menu(UINT click);

  std::shared_ptr<session::HostState> state_;
  TrayOptions options_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  bool icon_added_ = false;
  std::unique_ptr<CountdownWindow> countdown_;
};

}  // namespace pellux::host::win
