#include "win/shell/countdown_window.h"

#include <fmt/format.h>

#include "i18n/language.h"
#include "i18n/tr.h"
#include "log/log.h"
#include "os/text_win.h"
#include "platform/tray_commands.h"
#include "win/shell/message_box.h"

namespace pellux::host::win {
namespace {

std::wstring wide(std::string_view text) { return os::to_wide(text).value_or(L"?"); }

// WDA_EXCLUDEFROMCAPTURE (Windows 10 2004); older headers lack it.
constexpr DWORD kExcludeFromCapture = 0x00000011;

// GetCurrentInputMessageSource is Windows 8's; it is looked up at run time so the program
// still starts where it is missing (the click is then taken as the user's own).
using InputSourceFn = BOOL(WINAPI*)(INPUT_MESSAGE_SOURCE*);

bool current_input_injected() {
  static const auto source_of = reinterpret_cast<InputSourceFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetCurrentInputMessageSource")));
  if (source_of == nullptr) return false;
  INPUT_MESSAGE_SOURCE source{};
  return source_of(&source) && source.originId == IMO_INJECTED;
}

bool is_button_input(UINT message) {
  return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_KEYDOWN ||
         message == WM_KEYUP || message == WM_CHAR;
}

using DpiFn = UINT(WINAPI*)();

UINT system_dpi() {
  static const auto dpi = reinterpret_cast<DpiFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")));
  return dpi != nullptr ? dpi() : 96;
}

}  // namespace

CountdownWindow::CountdownWindow(shell::CountdownPorts ports)
    : ports_(std::move(ports)), state_(i18n::ui_language()) {}

CountdownWindow::~CountdownWindow() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

bool CountdownWindow::create() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &CountdownWindow::procedure;
  window_class.hInstance = instance;
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
  window_class.lpszClassName = kCountdownClass;
  ::RegisterClassW(&window_class);

  const platform::CountdownLayout layout =
      platform::countdown_layout(static_cast<std::int32_t>(system_dpi()));
  const DWORD style = WS_POPUP | WS_CAPTION;
  const DWORD ex_style = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  RECT frame{0, 0, layout.client_width, layout.client_height};
  ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const platform::ScreenRect place = platform::countdown_frame(
      {work.left, work.top, work.right - work.left, work.bottom - work.top},
      frame.right - frame.left, frame.bottom - frame.top, layout.margin);
  window_ = ::CreateWindowExW(ex_style, kCountdownClass,
                              wide(i18n::tr(msg::kCountdownTitle)).c_str(), style, place.x, place.y,
                              place.width, place.height, nullptr, nullptr, instance, this);
  if (window_ == nullptr) return false;
  if (!::SetWindowDisplayAffinity(window_, kExcludeFromCapture)) {
    log(fmt::format("countdown: not excluded from capture: {}",
                    os::win32_error_text(::GetLastError())));
  }
  font_ = ::CreateFontW(-15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                        L"Microsoft JhengHei UI");
  const auto child = [this, instance](const wchar_t* cls, const std::string& text, DWORD extra,
                                      const platform::ScreenRect& r, int id) {
    HWND w = ::CreateWindowExW(
        0, cls, wide(text).c_str(), WS_CHILD | WS_VISIBLE | extra, r.x, r.y, r.width, r.height,
        window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (w != nullptr && font_ != nullptr)
      ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    return w;
  };
  label_ = child(L"STATIC", "", 0, layout.label, 0);
  for (HWND button : {child(L"BUTTON", i18n::tr(msg::kCountdownExtend), BS_PUSHBUTTON,
                            layout.extend, kExtendButton),
                      child(L"BUTTON", i18n::tr(msg::kCountdownEndNow), BS_DEFPUSHBUTTON,
                            layout.end_now, kEndNowButton),
                      child(L"BUTTON", i18n::tr(msg::kCountdownMyDevice), BS_PUSHBUTTON,
                            layout.my_device, kMyDeviceButton)}) {
    if (button == nullptr) continue;
    ::SetWindowLongPtrW(button, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    button_default_ = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountdownWindow::button_procedure)));
  }
  return true;
}

void CountdownWindow::refresh() {
  const platform::CountdownActions actions = state_.refresh(ports_.devices(), ports_.now());
  if (actions.hide && window_ != nullptr) ::ShowWindow(window_, SW_HIDE);
  if (!actions.set_label && !actions.show) return;
  if (window_ == nullptr && !create()) return;
  if (actions.set_label) ::SetWindowTextW(label_, wide(*actions.set_label).c_str());
  if (actions.show) {
    ::ShowWindow(window_, SW_SHOWNOACTIVATE);
    ::SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  }
}

LRESULT CALLBACK CountdownWindow::procedure(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CountdownWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ == nullptr)
    return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT CALLBACK CountdownWindow::button_procedure(HWND button, UINT message, WPARAM wparam,
                                                   LPARAM lparam) {
  auto* self = reinterpret_cast<CountdownWindow*>(::GetWindowLongPtrW(button, GWLP_USERDATA));
  if (self == nullptr || self->button_default_ == nullptr)
    return ::DefWindowProcW(button, message, wparam, lparam);
  if (is_button_input(message)) self->last_button_input_injected_ = current_input_injected();
  return ::CallWindowProcW(self->button_default_, button, message, wparam, lparam);
}

LRESULT CountdownWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      return 0;
    case WM_CTLCOLORSTATIC:
      ::SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) command(LOWORD(wparam));
      return 0;
    default:
      return ::DefWindowProcW(window_, message, wparam, lparam);
  }
}

void CountdownWindow::command(int id) {
  if (id != kExtendButton && id != kMyDeviceButton && id != kEndNowButton) return;
  if (current_input_injected() || last_button_input_injected_) {
    log("countdown: ignored a remote (injected) click");
    return;
  }
  if (id == kExtendButton) {
    ports_.extend();
  } else if (id == kEndNowButton) {
    ports_.end_now();
  } else {
    platform::OpenDialogScope scope(*ports_.open_dialogs, true);
    if (ask_plain_yes_no(i18n::tr(msg::kConfirmMakePermanent), platform::kQuestionTitle, true,
                         window_, true)) {
      ports_.make_permanent();
    }
  }
  refresh();
}

}  // namespace pellux::host::win
