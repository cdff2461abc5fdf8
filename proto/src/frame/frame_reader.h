// The receive half of a connection after the handshake: reads secure frames and opens them
// into messages.
//
// Secure frame: 4-byte big-endian body length L, then L body bytes; the body is the sealed
// record (ciphertext ‖ 16-byte tag) of the plaintext kind byte ‖ payload.
//
// Threads: one thread (the session thread) reads. Lifetime: owns its byte source (the
// socket's own handle after split) and the receive cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "common/bytes.h"
#include "common/error.h"
#include "crypto/record_cipher.h"
#include "frame/byte_source.h"
#include "msg/kind.h"

namespace pellux::proto {

struct Message {
  MessageKind kind = MessageKind::Unknown;
  Bytes payload;
};

class FrameReader {
 public:
  static constexpr std::size_t kReadBufferSize = 1'048'576;
  static constexpr std::uint32_t kDefaultMaxBody = 67'108'864;
  // The host's receive maximum until the device is authorized.
  static constexpr std::uint32_t kUnauthorizedMaxBody = 16'448;

  // Every length prefix is gathered in the read buffer, so it holds at least one.
  static constexpr std::size_t kMinReadBufferSize = 4;

  // read_buffer_size: how much one read from the source may bring (1 MiB for a socket, so a
  // large frame arrives in few system calls); raised to kMinReadBufferSize when smaller. A
  // body that fits is opened where it lies in this buffer.
  FrameReader(std::unique_ptr<ByteSource> source, RecordCipher receive,
              std::size_t read_buffer_size = kReadBufferSize);
  FrameReader(FrameReader&&) noexcept = default;
  FrameReader& operator=(FrameReader&&) noexcept = default;

  // The largest body length the following reads accept.
  void set_max_body(std::uint32_t max_body) { max_body_ = max_body; }
  std::uint32_t max_body() const { return max_body_; }
  // When set, asked for the maximum each time a frame's length has arrived (in place of
  // set_max_body): a limit that another thread raises while a read waits for its frame (a
  // session authorized by its pairing dialog) then applies to that very frame. Called on
  // the reading thread.
  void set_max_body_source(std::function<std::uint32_t()> source) {
    max_body_source_ = std::move(source);
  }

  // Reads one message. Errors: Protocol "frame length L" for L = 0 or L above the maximum;
  // Decrypt when the body does not open (bodies under 16 bytes included); Protocol "empty"
  // for an empty plaintext; Closed for end of stream anywhere, between frames included;
  // Io from the source. After an error the reader is unusable (the stream position and the
  // cipher's counter are lost) and the connection ends.
  std::expected<Message, ProtoError> read();

  ByteSource& source() { return *source_; }

 private:
  // Makes at least k <= buffer_size_ unread bytes contiguous in the read buffer, reading
  // into the free space behind them (moving them to the front when k does not fit).
  std::expected<void, ProtoError> fill(std::size_t k);
  // Fills body with exactly n (> buffer_size_) bytes, growing it only as bytes arrive.
  std::expected<void, ProtoError> read_body(Bytes& body, std::size_t n);

  std::unique_ptr<ByteSource> source_;
  RecordCipher receive_;
  // Left uninitialised: a connection touches only the pages its reads fill, not a megabyte
  // up front.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffer_size_;
  std::size_t read_pos_ = 0;
  std::size_t fill_pos_ = 0;
  std::uint32_t max_body_ = kDefaultMaxBody;
  std::function<std::uint32_t()> max_body_source_;
};

}  // namespace pellux::proto
