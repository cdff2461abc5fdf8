// Where the writer thread's frames go: the connection's duplicate socket handle in the host,
// a scripted sink in tests.
#pragma once

#include <expected>

#include "common/bytes.h"
#include "common/error.h"
#include "frame/socket.h"

namespace pellux::proto {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every byte or fails.
  virtual std::expected<void, ProtoError> write_all(ByteView data) = 0;
  // Ends the connection in both directions after a failed write; errors are ignored.
  virtual void shutdown() = 0;
};

// Writes to a socket handle it owns.
class SocketSink final : public ByteSink {
 public:
  explicit SocketSink(Socket socket) : socket_(std::move(socket)) {}
  std::expected<void, ProtoError> write_all(ByteView data) override {
    return socket_.send_all(data);
  }
  void shutdown() override { socket_.shutdown_both(); }

 private:
  Socket socket_;
};

}  // namespace pellux::proto
