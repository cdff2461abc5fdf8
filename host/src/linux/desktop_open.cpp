/*
 * Makes the folder absolute, picks the first opener on the search path and starts it without
 * waiting. say() adds the prefix to each log line, while the returned errors carry it in their own
 * text. Success means only that the opener was started; how it ended reaches the log alone, later,
 * from the reaping thread.
 */
#include "linux/desktop_open.h"

#include <system_error>
#include <vector>

#include "log/log.h"

namespace pellux::host::linux_desktop {

OpenConfig system_open_config() { return OpenConfig{process_search_path()}; }

std::expected<pid_t, std::string> open_folder(const std::filesystem::path& folder,
                                              const OpenConfig& config, const LogFn& log) {
  // Holds log by value because spawn_reaped passes say on to a thread that can outlive this call;
  // a reference would then dangle.
  auto say = [log](std::string_view line) {
    if (log) log("open folder: " + std::string(line));
  };
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) absolute = std::filesystem::path("/") / folder;  // no current folder: never "-…"

  std::filesystem::path program;
  std::vector<std::string> args;
  if (auto xdg_open = find_program("xdg-open", config.search_path)) {
    program = *xdg_open;
    args = {absolute.string()};
  } else if (auto gio = find_program("gio", config.search_path)) {
    program = *gio;
    args = {"open", absolute.string()};
  } else {
    const std::string text = "open folder: neither xdg-open nor gio was found";
    say("neither xdg-open nor gio was found");
    return std::unexpected(text);
  }
  auto pid = spawn_reaped(program, args, config.bound, say);
  if (!pid) {
    say(pid.error());
    return std::unexpected("open folder: " + pid.error());
  }
  say(program.filename().string() + " " + log_safe(absolute.string()));
  return *pid;
}

std::expected<pid_t, std::string> open_folder(const std::filesystem::path& folder) {
  return open_folder(folder, system_open_config(),
                     [](std::string_view line) { host::log(line); });
}

}  // namespace pellux::host::linux_desktop
