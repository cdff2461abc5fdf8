#include "session_commands.h"

namespace pellux::client {

std::expected<void, std::string> run_session_command(const CommandLine& line, std::ostream& out,
                                                     std::ostream& err) {
  switch (line.command) {
    case Command::Pair: return run_pair(line, out, err);
    case Command::Stream: return run_stream(line, out, err);
    case Command::Input: return run_input(line, out, err);
    case Command::SendFile: return run_send_file(line, out, err);
    case Command::Clip: return run_clip(line, out, err);
    case Command::Ai: return run_ai(line, out, err);
    case Command::Wake: return run_wake(line, out, err);
    case Command::Tunnel: return run_tunnel(line, out, err);
    case Command::Forget: return run_forget(line, out, err);
    default: return std::unexpected(std::string("not a session command"));
  }
}

}  // namespace pellux::client
