// The few operating-system facts and services the client needs beyond sockets: where its
// config folder lives, the machine's name, and owner-only temporary folders. One
// implementation per OS (platform_posix.cpp, platform_win.cpp); everything else of the
// client is portable.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pellux::client {

// Reads an environment variable; an empty value counts as unset. Injected so the folder
// rule can be tested without changing the test process's environment.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// The client's config folder on this OS:
//   POSIX:   $PELLUX_CLIENT_HOME, else $XDG_CONFIG_HOME/pellux-client (only when absolute,
//            as the XDG base directory rules ask), else $HOME/.config/pellux-client
//   Windows: %PELLUX_CLIENT_HOME%, else %APPDATA%\pellux-client
// Fails when none of the variables is usable.
std::expected<std::filesystem::path, std::string> default_config_dir(const EnvLookup& env);

// The machine's host name, or "" when the system does not tell.
std::string host_name();

// The OS name a host on this machine reports in its hello ("Linux", "Windows").
std::string_view os_name();

// Creates a new folder, readable only by this user, under the system's temporary folder.
std::expected<std::filesystem::path, std::string> make_private_temp_dir(std::string_view prefix);

// While it exists, Ctrl-C (and on POSIX also SIGTERM) no longer ends the process but only
// raises a flag that a long-running command polls, so that it can stop the stream and
// finish the files it writes. The previous handling comes back when it ends. One at a time.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  bool requested() const;
};

// A temporary folder that is removed with everything in it when the object ends.
class TempDir {
 public:
  static std::expected<TempDir, std::string> create(std::string_view prefix);
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace pellux::client
