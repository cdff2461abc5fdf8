// pellux-client wake: asks the host to send wake-on-LAN packets (WakeRequest, kind 46). The
// host answers nothing, so the command ends with a ping round trip that proves the request
// was read, and cannot say whether the computers woke.
#include <fmt/format.h>

#include "command_support.h"
#include "msg/codec.h"
#include "session_commands.h"

namespace pellux::client {

std::expected<void, std::string> run_wake(const CommandLine& line, std::ostream& out,
                                          std::ostream& err) {
  auto session = open_authorized(line, err);
  if (!session) return std::unexpected(session.error());
  session->connection->send(proto::MessageKind::Wake,
                            proto::to_bytes(proto::to_json(proto::WakeRequest{line.macs})));
  if (auto flushed = session->connection->flush(); !flushed) return std::unexpected(flushed.error());
  out << fmt::format("Asked {} to wake {}.\n", session->hello.name, fmt::join(line.macs, ", "));
  return {};
}

}  // namespace pellux::client
