// Starting a program with posix_spawn the one way the host does it (Linux only: included
// by *_posix.cpp files and the Linux backend): an argv vector and no shell, the caller's
// descriptor set-up, and a clean signal state in the child (nothing blocked, SIGPIPE at
// its default), whatever the spawning thread had.
//
// Threads: any thread. The child is the caller's to reap.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace pellux::host::os {

// Starts `program` with `args` (argv[0] is the program's path) and the host's environment.
// Error: posix_spawn's error code.
std::expected<pid_t, int> spawn_program(const std::filesystem::path& program,
                                        std::span<const std::string> args,
                                        const posix_spawn_file_actions_t& actions);

}  // namespace pellux::host::os
