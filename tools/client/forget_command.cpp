// pellux-client forget: drops the host key pinned for an address (known_hosts.h), for a host
// that was reinstalled and now proves a new key. The device key and the host's own list
// are left alone; the next `pair` pins the new key.
#include <fmt/format.h>

#include "command_support.h"
#include "known_hosts.h"
#include "session_commands.h"

namespace pellux::client {

std::expected<void, std::string> run_forget(const CommandLine& line, std::ostream& out,
                                            std::ostream&) {
  auto config = config_dir_for(line);
  if (!config) return std::unexpected(config.error());
  auto forgot = forget_host(*config, *line.target);
  if (!forgot) return std::unexpected(forgot.error());
  const std::string target = to_string(*line.target);
  out << (*forgot ? fmt::format("Forgot the host key pinned for {}; pair again with "
                                "`pellux-client pair {}`.\n",
                                target, target)
                  : fmt::format("No host key was pinned for {}.\n", target));
  return {};
}

}  // namespace pellux::client
