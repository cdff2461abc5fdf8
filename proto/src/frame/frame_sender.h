// The send half of a connection after the handshake: FrameSender handles feed one bounded
// queue, and a writer thread ("vc-writer") seals and writes each queued message as one
// secure frame.
//
// Threads: any number of threads send, each through its own FrameSender copy; messages of
// one thread keep their order, and frames of different threads never interleave inside a
// frame. The writer thread owns the sink and the send cipher; the queue is its only
// hand-over with the senders, so it shares no lock with the connection's reader.
// Lifetime: the writer ends once every FrameSender is gone and the queue is empty, or at
// the first failed write. A writer stuck on a peer that stops reading ends only when the
// connection is shut down (FrameReader's source().interrupt()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "common/bytes.h"
#include "common/error.h"
#include "crypto/record_cipher.h"
#include "frame/byte_sink.h"
#include "msg/kind.h"

namespace pellux::proto {

namespace detail {
struct SendQueue;
}

class FrameSender {
 public:
  static constexpr std::size_t kQueueCapacity = 1024;
  // Wire bytes of a message beyond its payload: 4 length bytes, 1 kind byte, 16 tag bytes.
  static constexpr std::uint64_t kFrameOverhead = 21;

  FrameSender(const FrameSender& other);
  FrameSender& operator=(const FrameSender& other);
  FrameSender(FrameSender&& other) noexcept = default;
  FrameSender& operator=(FrameSender&& other) noexcept;
  ~FrameSender();

  // Queues one message, waiting while the queue is full. Never fails: once sending has
  // failed (is_closed) the payload is dropped, and callers learn of it through is_closed.
  void send(MessageKind kind, Bytes payload);
  // True once a write has failed (or the writer is gone); it never returns to false.
  bool is_closed() const;
  // Wire bytes (payload + 21 per message) accepted by send and not yet written or dropped.
  std::uint64_t queued_bytes() const;

 private:
  friend std::expected<FrameSender, ProtoError> start_writer(std::unique_ptr<ByteSink>,
                                                             RecordCipher);
  explicit FrameSender(std::shared_ptr<detail::SendQueue> queue);
  void release();

  std::shared_ptr<detail::SendQueue> queue_;  // null only in a moved-from handle
};

// Starts the writer thread over `sink` with the send cipher and returns the first sender.
// Fails with Io when the thread cannot be started.
std::expected<FrameSender, ProtoError> start_writer(std::unique_ptr<ByteSink> sink,
                                                    RecordCipher send);

}  // namespace pellux::proto
