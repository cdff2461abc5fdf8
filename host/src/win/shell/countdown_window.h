// The countdown window "PelluxCountdown": while a time-limited grant runs it stays at the
// top right of the work area, topmost, left out of screen captures
// (WDA_EXCLUDEFROMCAPTURE), and says who can control the computer and for how long
// (platform/countdown.h decides the texts and when it is shown or hidden; the layout and
// its DPI rule are platform::countdown_layout).
//
// Its three buttons act only on the PC user's own clicks: a WM_COMMAND whose input came
// from SendInput is logged as "countdown: ignored a remote (injected) click" and does
// nothing. The source is asked twice: GetCurrentInputMessageSource while WM_COMMAND runs
// (IMO_INJECTED), and for the mouse and key messages that reached the button itself (its
// window procedure is wrapped for that), because Wine answers only while the input message
// itself is handled, not inside the WM_COMMAND the button sends from it. Either one
// injected refuses the click, so the remote side can neither
// extend its own time nor make itself permanent. WM_CLOSE is ignored: the window goes away
// when no grant is left.
//
// Threads: the tray (main) thread; refresh() runs from the tray's one-second timer.
#pragma once

#include <windows.h>

#include "platform/countdown.h"
#include "shell/tray_adapters.h"

namespace pellux::host::win {

inline constexpr const wchar_t* kCountdownClass = L"PelluxCountdown";
inline constexpr int kExtendButton = 101;
inline constexpr int kMyDeviceButton = 102;
inline constexpr int kEndNowButton = 103;

class CountdownWindow {
 public:
  explicit CountdownWindow(shell::CountdownPorts ports);
  ~CountdownWindow();
  CountdownWindow(const CountdownWindow&) = delete;
  CountdownWindow& operator=(const CountdownWindow&) = delete;

  void refresh();
  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK button_procedure(HWND button, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool create();
  void command(int id);

  shell::CountdownPorts ports_;
  platform::CountdownState state_;
  HWND window_ = nullptr;
  HWND label_ = nullptr;
  HFONT font_ = nullptr;
  WNDPROC button_default_ = nullptr;  // the BUTTON class's own procedure
  bool last_button_input_injected_ = false;
};

}  // namespace pellux::host::win
