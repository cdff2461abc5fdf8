// "Open settings and log folder" on a Linux desktop: the folder that holds host.log is
// handed to the desktop's file manager, the counterpart of starting explorer.exe with it.
//
// The folder goes to "xdg-open <folder>" (xdg-utils, which asks the desktop's own opener),
// else to "gio open <folder>", as one argument of an argv vector. It is made absolute
// first, so that a folder name starting with '-' can never be read as an option. The
// opener is not waited for: the call returns once it is started, and a "vc-reaper" thread
// reaps it whenever it ends (desktop_program.h), logging an exit other than 0 and an opener
// still running after the bound (10 s).
//
// Threads: may be called from any thread; the tray calls it from its menu and is not held
// up by the file manager.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "linux/desktop_program.h"

namespace pellux::host::linux_desktop {

struct OpenConfig {
  std::string search_path;  // where xdg-open and gio are looked up
  std::chrono::milliseconds bound = std::chrono::seconds(10);
};

// PATH of this process.
OpenConfig system_open_config();

// Starts the opener for `folder` and returns its pid (for log lines and tests). Errors:
// "open folder: neither xdg-open nor gio was found", "open folder: spawn <program>: …".
// Everything is logged through `log` with the prefix "open folder: ".
std::expected<pid_t, std::string> open_folder(const std::filesystem::path& folder,
                                              const OpenConfig& config, const LogFn& log);

// open_folder with system_open_config(), logging to the host's log.
std::expected<pid_t, std::string> open_folder(const std::filesystem::path& folder);

}  // namespace pellux::host::linux_desktop
