// Windows side of platform.h.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform.h"
#include "private_file.h"

namespace pellux::client {
namespace {

// Converts UTF-16 to UTF-8 in two calls: the first only measures, the second fills a string of
// exactly that size. The length is passed explicitly, so no terminator is counted. Empty input
// returns early because the API rejects a length of zero; a failed measurement also gives "".
std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  // The wide environment holds the real text; the narrow one is in the ANSI code page.
  std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  // This size includes the terminator: 0 means unset, 1 means empty, and a four-character value
  // gives 5.
  DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (n <= 1) return std::nullopt;
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
  // On success the second call returns the length without the terminator (4 for that value), so
  // this drops the trailing null. A variable removed in between gives 0 and counts as unset.
  value.resize(n);
  if (value.empty()) return std::nullopt;
  return narrow(value);
}

std::expected<std::filesystem::path, std::string> default_config_dir(const EnvLookup& env) {
  // EnvLookup yields UTF-8, but a path built from a plain char string would be decoded in the ANSI
  // code page; char8_t forces UTF-8.
  auto utf8_path = [](const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
  };
  if (auto home = env("PELLUX_CLIENT_HOME")) return utf8_path(*home);
  if (auto appdata = env("APPDATA")) return utf8_path(*appdata) / "pellux-client";
  return std::unexpected(std::string(
      "cannot find a config folder: set APPDATA or PELLUX_CLIENT_HOME, or pass --config DIR"));
}

std::string host_name() {
  wchar_t name[256] = {};
  // In: the buffer size; out: the name's length without its terminator.
  DWORD n = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &n)) return {};
  return narrow(std::wstring(name, n));
}

std::string_view os_name() { return "Windows"; }

namespace {

// Global because a console handler receives no context pointer; atomic because it is set on
// another thread.
std::atomic<bool> g_interrupted{false};

// Runs on a thread the console starts; TRUE keeps the default handler (ending the process)
// from running.
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    g_interrupted.store(true);
    return TRUE;
  }
  // Close, logoff and shutdown events pass to the next handler.
  return FALSE;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  // Cleared before registering, so an earlier watch's Ctrl-C does not count and a new one is not
  // erased.
  g_interrupted.store(false);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatch::~InterruptWatch() { ::SetConsoleCtrlHandler(on_console_event, FALSE); }

bool InterruptWatch::requested() const { return g_interrupted.load(); }

std::expected<std::filesystem::path, std::string> make_private_temp_dir(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected("cannot find the temporary folder: " + ec.message());
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = base / fmt::format("{}-{:08x}", prefix, random());
    auto made = create_private_dir(path);
    // Only a taken name is retried; other failures end the loop at once.
    if (!made) return std::unexpected(made.error());
    if (*made) return path;  // false: the name was taken, draw another one
  }
  return std::unexpected("cannot create a temporary folder in " + base.string());
}

}  // namespace pellux::client
