// Where a FrameReader's bytes come from: the connection's socket in the host, a block of
// memory in tests and fuzzing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "common/bytes.h"
#include "common/error.h"
#include "frame/socket.h"

namespace pellux::proto {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // One read of up to out.size() bytes (out is never empty); 0 means end of stream.
  virtual std::expected<std::size_t, ProtoError> read_some(std::span<std::uint8_t> out) = 0;
  // Makes a read that is blocked in another thread, and every later read, end (end of
  // stream or an Io error). Safe to call from any thread while the source is alive.
  virtual void interrupt() = 0;
};

// Reads the connection's socket; owns it.
class SocketSource final : public ByteSource {
 public:
  explicit SocketSource(Socket socket) : socket_(std::move(socket)) {}
  std::expected<std::size_t, ProtoError> read_some(std::span<std::uint8_t> out) override {
    return socket_.recv_some(out);
  }
  // Shuts the connection down in both directions, which also ends the writer's sends.
  void interrupt() override { socket_.shutdown_both(); }
  Socket& socket() { return socket_; }

 private:
  Socket socket_;
};

// Hands out a fixed byte string in reads of at most max_chunk bytes, then end of stream.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(Bytes data, std::size_t max_chunk = SIZE_MAX)
      : data_(std::move(data)), max_chunk_(max_chunk == 0 ? 1 : max_chunk) {}
  std::expected<std::size_t, ProtoError> read_some(std::span<std::uint8_t> out) override {
    if (interrupted_.load()) return 0;
    std::size_t n = std::min({out.size(), data_.size() - pos_, max_chunk_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }
  void interrupt() override { interrupted_.store(true); }

 private:
  Bytes data_;
  std::size_t pos_ = 0;
  std::size_t max_chunk_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace pellux::proto
