// pellux-host's command line: `--help`, `--version`, or nothing (run the host). Anything
// else is refused, so a mistyped option never runs a host the user did not mean to start.
// Pure text handling; main_posix.cpp prints and exits.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace pellux::host::startup {

enum class HostAction { run, help, version };

// `args` without the program name. Errors are one line: "unknown option `--x`",
// "unexpected argument `x`" (the host takes no operands).
std::expected<HostAction, std::string> parse_host_arguments(std::span<const std::string_view> args);

// The text of `pellux-host --help`.
std::string host_usage();

// The text of `pellux-host --version`: "pellux-host <version>\n".
std::string host_version_text();

}  // namespace pellux::host::startup
