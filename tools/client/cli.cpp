#include "cli.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "connection.h"

namespace pellux::client {
namespace {

inline constexpr unsigned kMaxPingCount = 1'000'000;
inline constexpr double kMaxTimeoutSeconds = 86'400;

std::optional<Command> command_named(std::string_view word) {
  if (word == "help" || word == "--help" || word == "-h") return Command::Help;
  if (word == "hello") return Command::Hello;
  if (word == "ping") return Command::Ping;
  if (word == "selftest") return Command::Selftest;
  return std::nullopt;
}

std::string_view command_word(Command c) {
  switch (c) {
    case Command::Help: return "help";
    case Command::Hello: return "hello";
    case Command::Ping: return "ping";
    case Command::Selftest: return "selftest";
  }
  return "help";
}

// Digits only: from_chars alone would stop at the first junk character.
std::optional<unsigned long long> whole_number(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::chrono::milliseconds> seconds(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !(value > 0) ||
      value > kMaxTimeoutSeconds) {
    return std::nullopt;
  }
  auto ms = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(value * 1000)));
  return ms;
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args) {
  CommandLine line;
  std::optional<Command> command;
  std::optional<std::string_view> target;
  bool name_given = false, size_given = false, count_given = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      command = Command::Help;
      continue;
    }
    if (arg.starts_with("--")) {
      std::string_view option = arg;
      std::optional<std::string_view> value;
      if (auto eq = arg.find('='); eq != std::string_view::npos) {
        option = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
      if (option != "--config" && option != "--timeout" && option != "--name" &&
          option != "--size" && option != "--count") {
        return std::unexpected(fmt::format("unknown option `{}`", option));
      }
      if (!value) {
        if (i + 1 >= args.size()) return std::unexpected(fmt::format("option `{}` needs a value", option));
        value = args[++i];
      }
      if (option == "--config") {
        if (value->empty()) return std::unexpected(std::string("--config needs a folder"));
        line.config_dir = std::filesystem::path(std::string(*value));
      } else if (option == "--timeout") {
        line.timeout = seconds(*value);
        if (!line.timeout) {
          return std::unexpected(
              fmt::format("--timeout must be a number of seconds above 0 and at most {:g}",
                          kMaxTimeoutSeconds));
        }
      } else if (option == "--name") {
        if (value->empty()) return std::unexpected(std::string("--name needs a device name"));
        line.name = std::string(*value);
        name_given = true;
      } else if (option == "--size") {
        auto n = whole_number(*value);
        if (!n || *n > kMaxPingSize) {
          return std::unexpected(
              fmt::format("--size must be a whole number from 0 to {}", kMaxPingSize));
        }
        line.ping_size = static_cast<std::size_t>(*n);
        size_given = true;
      } else {
        auto n = whole_number(*value);
        if (!n || *n == 0 || *n > kMaxPingCount) {
          return std::unexpected(
              fmt::format("--count must be a whole number from 1 to {}", kMaxPingCount));
        }
        line.ping_count = static_cast<unsigned>(*n);
        count_given = true;
      }
      continue;
    }
    if (!command) {
      command = command_named(arg);
      if (!command) return std::unexpected(fmt::format("unknown command `{}`", arg));
      continue;
    }
    if ((*command == Command::Hello || *command == Command::Ping) && !target) {
      target = arg;
      continue;
    }
    return std::unexpected(fmt::format("unexpected argument `{}`", arg));
  }

  line.command = command.value_or(Command::Help);
  if (line.command == Command::Help) return line;
  const std::string_view word = command_word(line.command);
  if (name_given && line.command != Command::Hello) {
    return std::unexpected(fmt::format("`{}` takes no --name", word));
  }
  if ((size_given || count_given) && line.command != Command::Ping) {
    return std::unexpected(
        fmt::format("`{}` takes no {}", word, size_given ? "--size" : "--count"));
  }
  if (line.command == Command::Hello || line.command == Command::Ping) {
    if (!target) return std::unexpected(fmt::format("`{}` needs HOST[:PORT]", word));
    auto endpoint = parse_endpoint(*target);
    if (!endpoint) return std::unexpected(endpoint.error());
    line.target = std::move(*endpoint);
  }
  return line;
}

std::string usage_text() {
  return fmt::format(
      "pellux-client: the reference client of Pellux Remote\n"
      "\n"
      "Commands:\n"
      "  help                          show this text\n"
      "  hello HOST[:PORT]             connect, say hello, print what the host tells about\n"
      "                                itself, its host ID and the number to compare\n"
      "      --name NAME               device name to send (default: this machine's name)\n"
      "  ping HOST[:PORT]              send pings and print round-trip times\n"
      "      --size N                  bytes per ping, 0 to {} (default 32)\n"
      "      --count N                 number of pings (default 4)\n"
      "  selftest                      run hello and ping against a host side started in\n"
      "                                this process on 127.0.0.1\n"
      "\n"
      "Options for every command:\n"
      "  --config DIR                  config folder holding the device key, for this\n"
      "                                command only\n"
      "  --timeout SECONDS             limit of every wait (default: connect 5 s,\n"
      "                                handshake and each reply 10 s)\n"
      "\n"
      "HOST is a name, an IPv4 address or an IPv6 address in brackets ([::1]:47800);\n"
      "the port defaults to {}.\n",
      kMaxPingSize, kDefaultPort);
}

}  // namespace pellux::client
