// wine_probe.exe: the test window of the Windows end-to-end tier.
//
// It shows a 320 × 200 window at (40, 40) of the screen, borderless, whose client area is
// red on the left half and blue on the right (a screenshot must show exactly these), with a
// cursor of its own over each half (32 × 32, hot spot 3,29 on the left and 28,2 on the right,
// so a cursor message tells which one the pointer showed), and
// prints one line per input message it receives, flushed at once:
//   "move X Y"  "button left|right|middle down|up"  "wheel D"  "hwheel D"
//   "key VK down|up"  "char U"   (VK and U in decimal; U a UTF-16 unit)
// Each line ends with " injected" or " hardware" (GetCurrentInputMessageSource). Commands on
// standard input, one per line:
//   "clip?"        prints "clip TEXT" with the clipboard's text (or "clip -" when none)
//   "setclip TEXT" puts TEXT on the clipboard and prints "setclip ok"
//   "setpng HEX"   puts the bytes HEX (two hex digits per byte) on the clipboard as its only
//                  format, "PNG", and prints "setpng ok"
//   "setdib"       puts a 2 × 2 CF_DIB (32 bits, bottom-up, alpha 0 as GDI leaves it) on the
//                  clipboard as its only format: red and green on top, blue and white below;
//                  prints "setdib ok"
//   "png?"         prints "png N" with the size of the clipboard's "PNG" block (0: none) and
//                  "dib W H BITS" of its CF_DIB header (or "dib -")
//   "focus"        brings the window to the foreground and prints "focus ok"
//   "quit"         ends the program
// It prints "ready HWND" once the window is shown.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kX = 40, kY = 40, kWidth = 320, kHeight = 200;
HWND g_window = nullptr;
HCURSOR g_left_cursor = nullptr, g_right_cursor = nullptr;
constexpr UINT kCommand = WM_APP + 7;

std::string utf8(const wchar_t* text, int length) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

const char* source() {
  INPUT_MESSAGE_SOURCE s{};
  if (!::GetCurrentInputMessageSource(&s)) return "unknown";
  return s.originId == IMO_INJECTED   ? "injected"
         : s.originId == IMO_HARDWARE ? "hardware"
                                      : "other";
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Empties the clipboard and puts `block` (moveable global memory) on it as `format`.
bool put_on_clipboard(UINT format, HGLOBAL block) {
  if (!::OpenClipboard(g_window)) {
    ::GlobalFree(block);
    return false;
  }
  ::EmptyClipboard();
  const bool put = ::SetClipboardData(format, block) != nullptr;
  if (!put) ::GlobalFree(block);
  ::CloseClipboard();
  return put;
}

HGLOBAL global_copy(const void* data, std::size_t size) {
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return nullptr;
  std::memcpy(::GlobalLock(block), data, size);
  ::GlobalUnlock(block);
  return block;
}

void run_command(const std::string& command) {
  if (command == "clip?") {
    std::string text = "-";
    if (::OpenClipboard(nullptr)) {
      if (HANDLE h = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* w = static_cast<const wchar_t*>(::GlobalLock(h))) {
          text = utf8(w, static_cast<int>(wcslen(w)));
          ::GlobalUnlock(h);
        }
      }
      ::CloseClipboard();
    }
    say("clip " + text);
  } else if (command.rfind("setclip ", 0) == 0) {
    const std::string text = command.substr(8);
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    HGLOBAL block =
        ::GlobalAlloc(GMEM_MOVEABLE, (static_cast<std::size_t>(n) + 1) * sizeof(wchar_t));
    auto* w = static_cast<wchar_t*>(::GlobalLock(block));
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), w, n);
    w[n] = L'\0';
    ::GlobalUnlock(block);
    if (::OpenClipboard(g_window)) {
      ::EmptyClipboard();
      ::SetClipboardData(CF_UNICODETEXT, block);
      ::CloseClipboard();
    }
    say("setclip ok");
  } else if (command.rfind("setpng ", 0) == 0) {
    std::string bytes;
    for (std::size_t i = 7; i + 1 < command.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(command.substr(i, 2), nullptr, 16));
    }
    HGLOBAL block = global_copy(bytes.data(), bytes.size());
    say(block != nullptr && put_on_clipboard(::RegisterClipboardFormatW(L"PNG"), block)
            ? "setpng ok"
            : "setpng failed");
  } else if (command == "setdib") {
    struct {
      BITMAPINFOHEADER header;
      std::uint8_t bgra[16];
    } dib{};
    dib.header.biSize = sizeof(BITMAPINFOHEADER);
    dib.header.biWidth = 2;
    dib.header.biHeight = 2;  // positive: the bottom row comes first
    dib.header.biPlanes = 1;
    dib.header.biBitCount = 32;
    dib.header.biCompression = BI_RGB;
    const std::uint8_t rows[16] = {255, 0, 0, 0, 255, 255, 255, 0,   // blue, white
                                   0, 0, 255, 0, 0, 255, 0, 0};      // red, green
    std::memcpy(dib.bgra, rows, sizeof(rows));
    HGLOBAL block = global_copy(&dib, sizeof(dib));
    say(block != nullptr && put_on_clipboard(CF_DIB, block) ? "setdib ok" : "setdib failed");
  } else if (command == "png?") {
    std::size_t png = 0;
    std::string dib = "dib -";
    if (::OpenClipboard(nullptr)) {
      if (HANDLE h = ::GetClipboardData(::RegisterClipboardFormatW(L"PNG"))) png = ::GlobalSize(h);
      if (HANDLE h = ::GetClipboardData(CF_DIB)) {
        if (const auto* header = static_cast<const BITMAPINFOHEADER*>(::GlobalLock(h))) {
          dib = "dib " + std::to_string(header->biWidth) + " " + std::to_string(header->biHeight) +
                " " + std::to_string(header->biBitCount);
          ::GlobalUnlock(h);
        }
      }
      ::CloseClipboard();
    }
    say("png " + std::to_string(png));
    say(dib);
  } else if (command == "focus") {
    ::SetForegroundWindow(g_window);
    ::SetFocus(g_window);
    say("focus ok");
  } else if (command == "quit") {
    ::PostQuitMessage(0);
  }
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  char line[128];
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      RECT left{0, 0, kWidth / 2, kHeight}, right{kWidth / 2, 0, kWidth, kHeight};
      HBRUSH red = ::CreateSolidBrush(RGB(255, 0, 0)), blue = ::CreateSolidBrush(RGB(0, 0, 255));
      ::FillRect(dc, &left, red);
      ::FillRect(dc, &right, blue);
      ::DeleteObject(red);
      ::DeleteObject(blue);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_SETCURSOR:
      if (LOWORD(lparam) == HTCLIENT) {
        POINT at{};
        ::GetCursorPos(&at);
        ::ScreenToClient(window, &at);
        ::SetCursor(at.x < kWidth / 2 ? g_left_cursor : g_right_cursor);
        return TRUE;
      }
      return ::DefWindowProcW(window, message, wparam, lparam);
    case WM_MOUSEMOVE:
      std::snprintf(line, sizeof(line), "move %d %d %s", static_cast<short>(LOWORD(lparam)),
                    static_cast<short>(HIWORD(lparam)), source());
      say(line);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: {
      const char* which = (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)   ? "left"
                          : (message == WM_RBUTTONDOWN || message == WM_RBUTTONUP) ? "right"
                                                                                   : "middle";
      const bool down =
          message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
      std::snprintf(line, sizeof(line), "button %s %s %s", which, down ? "down" : "up", source());
      say(line);
      return 0;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      std::snprintf(line, sizeof(line), "%s %d %s", message == WM_MOUSEWHEEL ? "wheel" : "hwheel",
                    GET_WHEEL_DELTA_WPARAM(wparam), source());
      say(line);
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      std::snprintf(line, sizeof(line), "key %u %s %s", static_cast<unsigned>(wparam),
                    (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) ? "down" : "up", source());
      say(line);
      return 0;
    case WM_CHAR:
      std::snprintf(line, sizeof(line), "char %u %s", static_cast<unsigned>(wparam), source());
      say(line);
      return 0;
    case kCommand: {
      std::unique_ptr<std::string> command(reinterpret_cast<std::string*>(lparam));
      run_command(*command);
      return 0;
    }
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// A monochrome 32 × 32 cursor: a black 8 × 8 square around its hot spot, the rest clear.
HCURSOR make_cursor(HINSTANCE instance, int hot_x, int hot_y) {
  std::uint8_t and_plane[32 * 4], xor_plane[32 * 4] = {};
  std::memset(and_plane, 0xFF, sizeof(and_plane));
  for (int y = std::max(0, hot_y - 4); y < std::min(32, hot_y + 4); ++y) {
    for (int x = std::max(0, hot_x - 4); x < std::min(32, hot_x + 4); ++x) {
      and_plane[y * 4 + x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    }
  }
  return ::CreateCursor(instance, hot_x, hot_y, 32, 32, and_plane, xor_plane);
}

}  // namespace

int main() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  g_left_cursor = make_cursor(instance, 3, 29);
  g_right_cursor = make_cursor(instance, 28, 2);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  window_class.lpszClassName = L"PelluxWineProbe";
  ::RegisterClassW(&window_class);
  g_window =
      ::CreateWindowExW(WS_EX_TOPMOST, L"PelluxWineProbe", L"Pellux probe", WS_POPUP | WS_VISIBLE,
                        kX, kY, kWidth, kHeight, nullptr, nullptr, instance, nullptr);
  if (g_window == nullptr) return 1;
  ::UpdateWindow(g_window);
  ::SetForegroundWindow(g_window);
  char ready[64];
  std::snprintf(ready, sizeof(ready), "ready %llu",
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(g_window)));
  say(ready);
  std::thread([] {
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), stdin) != nullptr) {
      std::string command(buffer);
      while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
        command.pop_back();
      auto* copy = new std::string(command);
      if (!::PostMessageW(g_window, kCommand, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
    }
    ::PostMessageW(g_window, WM_CLOSE, 0, 0);
  }).detach();
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}
