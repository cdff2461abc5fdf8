/*
 * Has xsetroot paint the X root, then polls the screen DC until sample pixels show the picture. A
 * solid colour travels on the command line; the checkerboard goes through a temporary bitmap file,
 * whose Windows path is first turned into a Unix one. A false result does not tell a failed launch
 * from a screen that stayed unchanged for ten seconds.
 */
#include "x_root_fixture.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace pellux::host::win::testing {
namespace {

std::wstring hex(Rgb c) {
  // Exactly enough for the #, six digits and the terminator: {0xC0, 0x20, 0x30} gives #c02030.
  wchar_t text[8];
  std::swprintf(text, 8, L"#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// Starts xsetroot; Wine gives no handle for a Unix child, so nothing to wait on here.
bool start_xsetroot(const std::wstring& arguments) {
  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring command = L"/usr/bin/xsetroot " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return false;
  }
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
  return true;
}

bool screen_shows(std::int32_t x, std::int32_t y, Rgb colour) {
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return false;
  // On failure GetPixel answers CLR_INVALID, whose top byte is set, so it equals no RGB() value
  // and counts as not shown.
  const COLORREF seen = ::GetPixel(screen, x, y);
  ::ReleaseDC(nullptr, screen);
  return seen == RGB(colour.r, colour.g, colour.b);
}

template <class Shown>
bool wait_until(Shown shown) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (shown()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The Unix path of a Windows path, through Wine's own export (absent elsewhere).
std::string unix_path_of(const std::wstring& path) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return {};
  char* converted = to_unix(path.c_str());
  if (converted == nullptr) return {};
  std::string result(converted);
  ::HeapFree(::GetProcessHeap(), 0, converted);
  return result;
}

}  // namespace

bool paint_solid(Rgb colour) {
  if (!start_xsetroot(L"-solid " + hex(colour))) return false;
  return wait_until([&] { return screen_shows(0, 0, colour) && screen_shows(100, 60, colour); });
}

bool paint_checkerboard(Rgb fg, Rgb bg) {
  wchar_t temp[MAX_PATH];
  if (::GetTempPathW(MAX_PATH, temp) == 0) return false;
  ::CreateDirectoryW(temp, nullptr);  // a fresh prefix may not have made it yet
  const std::wstring path =
      std::wstring(temp) + L"pellux-checker-" + std::to_wstring(::GetCurrentProcessId()) + L".xbm";
  {
    // An X bitmap: rows of 16 bits, least significant bit (the leftmost pixel) first.
    std::ofstream xbm{std::filesystem::path(path)};
    xbm << "#define c_width 16\n#define c_height 16\nstatic unsigned char c_bits[] = {\n";
    for (int row = 0; row < 16; ++row) {
      // The first byte is the left half: row 0 sets pixels 0 to 7 (fg) and clears 8 to 15 (bg),
      // row 8 does the reverse.
      xbm << (row < 8 ? "0xff, 0x00" : "0x00, 0xff") << (row < 15 ? ",\n" : "};\n");
    }
    if (!xbm) return false;
  }
  const std::string unix_path = unix_path_of(path);
  bool painted = false;
  if (!unix_path.empty() &&
      start_xsetroot(L"-bitmap " + std::wstring(unix_path.begin(), unix_path.end()) + L" -fg " +
                     hex(fg) + L" -bg " + hex(bg))) {
    // (17, 9) probes the second tile: 17 mod 16 = 1 is in the left half and 9 in the lower one,
    // hence bg. The file is deleted only after this wait, since xsetroot may still be reading it
    // before then.
    painted = wait_until([&] {
      return screen_shows(0, 0, fg) && screen_shows(8, 0, bg) && screen_shows(8, 8, fg) &&
             screen_shows(17, 9, bg);
    });
  }
  ::DeleteFileW(path.c_str());
  return painted;
}

}  // namespace pellux::host::win::testing
