#include "win/shell/tray_window.h"

#include <shellapi.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "i18n/language.h"
#include "i18n/tr.h"
#include "log/log.h"
#include "os/text_win.h"
#include "platform/tray_menu.h"
#include "platform/tray_texts.h"
#include "shell/tray_adapters.h"
#include "win/clipboard/win_clipboard.h"
#include "win/shell/countdown_window.h"
#include "win/shell/message_box.h"
#include "win/shell/run_value.h"

namespace pellux::host::win {
namespace {

// The tray window for other threads' notifications; set once the window exists.
std::atomic<HWND> g_tray_window{nullptr};

std::wstring wide(std::string_view text) { return os::to_wide(text).value_or(L"?"); }

// Copies a cut text into a fixed NOTIFYICONDATAW field (the cut leaves room for the NUL).
template <std::size_t N>
void put_text(wchar_t (&field)[N], std::string_view text, std::size_t max_units) {
  const std::u16string units = platform::utf16_cut(text, max_units);
  const std::size_t n = std::min(units.size(), N - 1);
  for (std::size_t i = 0; i < n; ++i) field[i] = static_cast<wchar_t>(units[i]);
  field[n] = L'\0';
}

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = 1;
  return data;
}

HMENU native_menu(const std::vector<platform::MenuEntry>& entries) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  for (const platform::MenuEntry& e : entries) {
    if (e.separator()) {
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else if (e.popup()) {
      HMENU sub = native_menu(e.submenu);
      if (sub != nullptr) {
        ::AppendMenuW(menu, e.flags | MF_STRING, reinterpret_cast<UINT_PTR>(sub),
                      wide(e.text).c_str());
      }
    } else {
      ::AppendMenuW(menu, e.flags | MF_STRING, static_cast<UINT_PTR>(e.command),
                    wide(e.text).c_str());
    }
  }
  return menu;
}

}  // namespace

void post_tray_notification(std::string_view text) {
  HWND window = g_tray_window.load();
  if (window == nullptr) return;
  auto* copy = new std::string(text);
  if (!::PostMessageW(window, kTrayBalloonMessage, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
}

TrayWindow::TrayWindow(std::shared_ptr<session::HostState> state, TrayOptions options)
    : state_(std::move(state)), options_(std::move(options)) {}

TrayWindow::~TrayWindow() {
  g_tray_window.store(nullptr);
  remove_icon();
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (icon_ != nullptr) ::DestroyIcon(icon_);
}

std::expected<std::unique_ptr<TrayWindow>, std::string> TrayWindow::create(
    std::shared_ptr<session::HostState> state, TrayOptions options) {
  std::unique_ptr<TrayWindow> tray(new TrayWindow(std::move(state), std::move(options)));
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &TrayWindow::procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kTrayClass;
  ::RegisterClassW(&window_class);
  tray->window_ = ::CreateWindowExW(0, kTrayClass, L"Pellux Remote", 0, 0, 0, 0, 0, nullptr,
                                    nullptr, instance, tray.get());
  if (tray->window_ == nullptr) return std::unexpected(std::string("window"));
  g_tray_window.store(tray->window_);
  ::SetTimer(tray->window_, kTrayTimer, 1000, nullptr);
  tray->countdown_ = std::make_unique<CountdownWindow>(shell::countdown_ports(tray->state_));
  tray->add_icon();
  return tray;
}

void TrayWindow::add_icon() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  icon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                          ::GetSystemMetrics(SM_CXSMICON),
                                          ::GetSystemMetrics(SM_CYSMICON), 0));
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayIconMessage;
  data.hIcon = icon_ != nullptr
                   ? icon_
                   : ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512) /* IDI_APPLICATION */);
  put_text(data.szTip, i18n::tr(msg::kTrayTip, {state_->host_id}), platform::kTrayTipUnits);
  icon_added_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (!icon_added_) log("tray: the notification icon could not be added");
}

void TrayWindow::remove_icon() {
  if (!icon_added_) return;
  NOTIFYICONDATAW data = icon_data(window_);
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  icon_added_ = false;
}

void TrayWindow::show_balloon(std::string_view title, std::string_view text) {
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  put_text(data.szInfoTitle, title, platform::kBalloonTitleUnits);
  put_text(data.szInfo, text, platform::kBalloonTextUnits);
  ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TrayWindow::run_loop() {
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  g_tray_window.store(nullptr);
  remove_icon();
}

LRESULT CALLBACK TrayWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TrayWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ == nullptr)
    return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT TrayWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_TIMER:
      if (wparam == kTrayTimer && countdown_) countdown_->refresh();
      return 0;
    case kTrayIconMessage: {
      const UINT event = LOWORD(lparam);
      if (event == WM_CONTEXTMENU || event == WM_LBUTTONUP || event == WM_RBUTTONUP) {
        log(fmt::format("tray click {}", event));
        show_menu(event);
      }
      return 0;
    }
    case kTrayBalloonMessage: {
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lparam));
      if (text) show_balloon(platform::kQuestionTitle, *text);
      return 0;
    }
    default:
      return ::DefWindowProcW(window_, message, wparam, lparam);
  }
}

void TrayWindow::show_menu(UINT) {
  const platform::TraySnapshot snapshot =
      shell::tray_snapshot(*state_, run_value_exists(), options_.executable.string());
  const auto language = i18n::ui_language();
  HMENU menu = native_menu(platform::build_tray_menu(snapshot, language));
  if (menu == nullptr) return;
  shell::StoreTraySettings settings(*state_->settings);
  shell::StateTraySessions sessions(state_);
  // The counter stays raised from the popup until its command (with any question) is done.
  platform::OpenDialogScope scope(state_->open_dialogs, sessions.any_authorized());
  POINT at{};
  ::GetCursorPos(&at);
  ::SetForegroundWindow(window_);
  const int command = static_cast<int>(::TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr));
  // The menu would not close on a click elsewhere next time without this (the documented
  // TrackPopupMenu remark).
  ::PostMessageW(window_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  platform::TrayCommandContext context{settings,        *this,   sessions, state_->open_dialogs,
                                       state_->host_id, language};
  platform::run_tray_command(command, snapshot.devices, context);
}

void TrayWindow::write_clipboard_text(std::string_view text) { win::clipboard_write_text(text); }

bool TrayWindow::ask_yes_no(std::string_view text, std::string_view title,
                            platform::QuestionIcon icon) {
  return ask_plain_yes_no(text, title, icon == platform::QuestionIcon::kWarning);
}

void TrayWindow::toggle_autostart() {
  if (run_value_exists()) {
    remove_run_value();
  } else {
    write_run_value(options_.executable);
  }
}

void TrayWindow::open_data_folder() {
  wchar_t root[MAX_PATH] = L"C:\\Windows";
  const DWORD n = ::GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) wcscpy(root, L"C:\\Windows");
  const std::wstring explorer = std::wstring(root) + L"\\explorer.exe";
  std::wstring command = L"\"" + explorer + L"\" \"" + options_.data_folder.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(explorer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &process)) {
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    log(fmt::format("open folder: {}", os::win32_error_text(::GetLastError())));
  }
}

void TrayWindow::start_firewall_installer() {
  if (options_.start_firewall_installer) options_.start_firewall_installer();
}

void TrayWindow::quit() { ::PostQuitMessage(0); }

}  // namespace pellux::host::win
