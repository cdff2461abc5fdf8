#include "main/command_line.h"

namespace pellux::host::startup {

std::expected<HostAction, std::string> parse_host_arguments(std::span<const std::string_view> args) {
  // Help wins over everything else on the line, a mistyped word included.
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") return HostAction::help;
  }
  HostAction action = HostAction::run;
  for (const std::string_view arg : args) {
    if (arg == "--version" || arg == "-V") {
      action = HostAction::version;
      continue;
    }
    if (arg.starts_with('-') && arg != "-") {
      return std::unexpected("unknown option `" + std::string(arg) + "`");
    }
    return std::unexpected("unexpected argument `" + std::string(arg) + "`");
  }
  return action;
}

std::string host_usage() {
  return "Usage: pellux-host [--help | --version]\n"
         "\n"
         "Runs the Pellux Remote host for the desktop session it starts in: paired phones\n"
         "can then see and control this computer. With a display it shows a tray icon\n"
         "(\"Quit Pellux Remote\" ends it); without one it runs until SIGINT or SIGTERM.\n"
         "Settings, paired devices and host.log live in \"Pellux Remote\" under\n"
         "$XDG_CONFIG_HOME (default ~/.config). See pellux-host(1).\n"
         "\n"
         "  -h, --help     show this text\n"
         "  -V, --version  show the version\n";
}

std::string host_version_text() { return std::string("pellux-host ") + PELLUX_HOST_VERSION + "\n"; }

}  // namespace pellux::host::startup
