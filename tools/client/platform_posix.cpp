// POSIX (Linux) side of platform.h.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "platform.h"

namespace pellux::client {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::expected<std::filesystem::path, std::string> default_config_dir(const EnvLookup& env) {
  if (auto home = env("PELLUX_CLIENT_HOME")) return std::filesystem::path(*home);
  // The XDG base directory rules say a relative value is invalid and must be ignored.
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg) / "pellux-client";
  }
  if (auto home = env("HOME")) return std::filesystem::path(*home) / ".config" / "pellux-client";
  return std::unexpected(std::string(
      "cannot find a config folder: set HOME or PELLUX_CLIENT_HOME, or pass --config DIR"));
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string_view os_name() { return "Linux"; }

namespace {

// Written by the signal handler: a lock-free atomic is safe there.
std::atomic<bool> g_interrupted{false};
struct sigaction g_previous_int {};
struct sigaction g_previous_term {};

void on_interrupt(int) { g_interrupted.store(true); }

}  // namespace

InterruptWatch::InterruptWatch() {
  g_interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read in progress returns, which the pollers do not mind.
  ::sigaction(SIGINT, &action, &g_previous_int);
  ::sigaction(SIGTERM, &action, &g_previous_term);
}

InterruptWatch::~InterruptWatch() {
  ::sigaction(SIGINT, &g_previous_int, nullptr);
  ::sigaction(SIGTERM, &g_previous_term, nullptr);
}

bool InterruptWatch::requested() const { return g_interrupted.load(); }

std::expected<std::filesystem::path, std::string> make_private_temp_dir(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / fmt::format("{}-XXXXXX", prefix)).string();
  // mkdtemp creates the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("cannot create a temporary folder in {}: {}", base.string(),
                                       std::generic_category().message(errno)));
  }
  return std::filesystem::path(pattern);
}

}  // namespace pellux::client
