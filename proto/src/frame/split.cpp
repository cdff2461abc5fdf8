#include "frame/split.h"

#include <memory>

namespace pellux::proto {

std::expected<Split, ProtoError> split(Socket socket, SecureSession session) {
  // On every failure path `socket` goes out of scope here and closes the connection.
  auto dup = socket.duplicate();
  if (!dup) return std::unexpected(dup.error());
  auto sender = start_writer(std::make_unique<SocketSink>(std::move(*dup)), std::move(session.send));
  if (!sender) return std::unexpected(sender.error());
  return Split{FrameReader(std::make_unique<SocketSource>(std::move(socket)),
                           std::move(session.receive)),
               std::move(*sender)};
}

}  // namespace pellux::proto
