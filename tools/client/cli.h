// The command line of pellux-client, read by hand:
//
//   pellux-client help
//   pellux-client hello HOST[:PORT] [--name NAME] [--config DIR] [--timeout SECONDS]
//   pellux-client ping HOST[:PORT] [--size N] [--count N] [--config DIR] [--timeout SECONDS]
//   pellux-client selftest [--config DIR] [--timeout SECONDS]
//
// Options may stand before or after the command and its HOST, as "--opt VALUE" or
// "--opt=VALUE". Pure text handling; running the commands is commands.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "endpoint.h"

namespace pellux::client {

enum class Command { Help, Hello, Ping, Selftest };

struct CommandLine {
  Command command = Command::Help;
  std::optional<Endpoint> target;                   // hello, ping
  std::optional<std::filesystem::path> config_dir;  // --config: this command only
  std::optional<std::chrono::milliseconds> timeout;  // --timeout: every wait
  std::optional<std::string> name;                  // --name (hello)
  std::size_t ping_size = 32;                       // --size (ping), 0 to 256 bytes
  unsigned ping_count = 4;                          // --count (ping)
};

// `args` without the program name. Errors are one line, e.g. "unknown option `--sise`",
// "`ping` needs HOST[:PORT]", "--size must be a whole number from 0 to 256".
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args);

// The text of `pellux-client help`.
std::string usage_text();

}  // namespace pellux::client
