// Helper programs of the desktop actions (xdg-open, xdg-screensaver, loginctl), started the
// way a shell would not: the program is looked up on a search path given as text, and the
// arguments go to it as an argv vector, so no text of ours or of a client is ever parsed
// as a command. The child's standard input, output and error are /dev/null: it never
// shares a pipe with the host, so whatever it leaves running (a file manager, a screen
// locker) cannot be hurt by the host closing its end.
//
//  - run_bounded waits for the child up to a bound and kills (and reaps) it after that.
//  - spawn_reaped does not wait: a detached thread "vc-reaper" reaps the child whenever it
//    ends, so no zombie is left, and logs its exit when it was not 0 or it is still running
//    after the bound.
//
// Threads: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellux::host::linux_desktop {

using LogFn = std::function<void(std::string_view)>;

// The first executable regular file `name` in the colon-separated `search_path` (an empty
// entry is the current folder, as execvp has it). Nothing when there is none. A name with
// a '/' is not looked up.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path);

// PATH of this process, or the default search path of execvp when it is unset.
std::string process_search_path();

// Runs `program` (a full path) with `args` and waits for it up to `bound`. The exit code
// (128 + signal number for a child ended by a signal), else "spawn <program>: <reason>" or
// "<program> timed out after <n> ms" (the child is then killed and reaped).
std::expected<int, std::string> run_bounded(const std::filesystem::path& program,
                                            std::span<const std::string> args,
                                            std::chrono::milliseconds bound);

// Starts `program` with `args` and returns its pid at once; the child is reaped by a
// detached thread (see above), which logs through `log` (may be empty) an exit other than
// 0 and, once, a child still running after `bound`. Error: "spawn <program>: <reason>".
std::expected<pid_t, std::string> spawn_reaped(const std::filesystem::path& program,
                                               std::span<const std::string> args,
                                               std::chrono::milliseconds bound, LogFn log);

}  // namespace pellux::host::linux_desktop
