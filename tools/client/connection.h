// A client connection to a host: TCP connect, the secure handshake (the client side of
// connect_handshake), then the frame layer's split into a reader and the writer thread.
//
// What the handshake tells the user: the host identity key, the host ID computed from that
// key (compare it with the hostID the host claims) and the six-digit SAS of the session
// (compare it with the one the computer shows while pairing).
//
// Threads: a reader thread "vc-client-read" reads every incoming message into an inbox;
// the frame layer's writer thread "vc-writer" sends. Any thread may send (send(), or a
// FrameSender clone from sender(); messages of one thread keep their order). One thread at
// a time waits for replies (wait_for and the request helpers). close(), also run by the
// destructor, shuts the connection down and joins the reader thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/bytes.h"
#include "common/error.h"
#include "crypto/crypto.h"
#include "endpoint.h"
#include "frame/frame_reader.h"
#include "frame/frame_sender.h"
#include "msg/kind.h"
#include "msg/records.h"

namespace pellux::client {

struct Timeouts {
  std::chrono::milliseconds connect{5'000};  // the TCP connection
  std::chrono::milliseconds reply{10'000};   // the handshake, and each awaited reply
};

// "10 s", "0.5 s": how waits are named in messages.
std::string seconds_text(std::chrono::milliseconds duration);

// "host error: <message> (<code>)": how an ErrorReply is reported.
std::string error_text(const proto::ErrorReply& error);

// The largest ping a host answers; a longer one would only run into the reply time-out.
inline constexpr std::size_t kMaxPingSize = 256;

// The protocol version this client speaks in its hello.
inline constexpr std::int64_t kProtocolVersion = 2;

class Connection;

// Errors, one line each: "cannot connect to HOST:PORT: io: Connection refused",
// "handshake failed: handshake: host signature invalid", "handshake failed: no reply from
// host within 10 s", "cannot start the connection: io: ...".
std::expected<std::unique_ptr<Connection>, std::string> connect(
    const Endpoint& endpoint, const proto::crypto::Ed25519Key& device_key,
    const Timeouts& timeouts = {});

class Connection {
 public:
  // Messages kept for later waits: beyond either limit the oldest are dropped and counted,
  // so a host that floods a client nobody reads cannot grow its memory without bound. The
  // newest message is always kept, whatever its size.
  static constexpr std::size_t kInboxCapacity = 4096;
  static constexpr std::size_t kInboxByteLimit = 128 * 1024 * 1024;

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const Endpoint& endpoint() const { return endpoint_; }
  const Timeouts& timeouts() const { return timeouts_; }
  const proto::crypto::PublicKey& host_key() const { return host_key_; }
  const proto::ByteArray<32>& th2() const { return th2_; }
  const std::string& sas() const { return sas_; }          // "ddd ddd"
  const std::string& host_id() const { return host_id_; }  // "dddd dddd dddd", from host_key

  // Queues one message for the writer thread.
  void send(proto::MessageKind kind, proto::Bytes payload);
  // A send handle for another thread; it must not outlive the connection's use.
  proto::FrameSender sender() const { return *sender_; }

  // Takes the oldest received message of `kind`, waiting up to `timeout` for one. Other
  // messages stay in the inbox for later waits, except an ErrorReply (kind 99), which
  // ends the wait as an error. Errors: "no reply from host within 10 s", "host closed the
  // connection", "connection to host failed: decryption failed", "host error: ...".
  std::expected<proto::Message, std::string> wait_for(proto::MessageKind kind,
                                                      std::chrono::milliseconds timeout);

  // As wait_for, but a wait that runs out is not an error: nothing is returned. For loops
  // that do other work between looks at the inbox.
  std::expected<std::optional<proto::Message>, std::string> poll_for(
      proto::MessageKind kind, std::chrono::milliseconds timeout);

  // The oldest received message of any kind, an ErrorReply included as it is; nothing when
  // none arrives within `timeout`. Errors: the connection's end, as for wait_for.
  std::expected<std::optional<proto::Message>, std::string> poll(std::chrono::milliseconds timeout);

  // Request helpers: send, then wait for the reply within the reply time-out.
  std::expected<proto::HostHello, std::string> hello(const proto::ClientHello& hello);
  // Round-trip time of one ping whose Pong must carry the same bytes.
  std::expected<std::chrono::nanoseconds, std::string> ping(proto::ByteView payload);

  // Returns once the host has read everything sent before: a host answers pings in the order
  // it reads its frames, so the Pong of a fresh ping comes back only after every earlier
  // message was handled. Commands that expect no reply (input, clipboard, wake) end with it,
  // so nothing they queued is lost when the connection closes.
  std::expected<void, std::string> flush();

  // Wire bytes queued for the writer and not yet written (FrameSender::queued_bytes).
  std::uint64_t queued_bytes() const;

  // Messages dropped because the inbox was full.
  std::uint64_t dropped_messages() const;

  // Ends the connection: drops this side's sender (the writer ends), shuts the socket down
  // and joins the reader thread. Idempotent.
  void close();

 private:
  friend std::expected<std::unique_ptr<Connection>, std::string> connect(
      const Endpoint&, const proto::crypto::Ed25519Key&, const Timeouts&);
  Connection(Endpoint endpoint, Timeouts timeouts, proto::FrameReader reader,
             proto::FrameSender sender);
  void read_loop();
  // The oldest message that `wanted` accepts or that is an ErrorReply; nothing on time-out.
  // With `any_kind` every message is wanted, an ErrorReply too.
  std::expected<std::optional<proto::Message>, std::string> take(
      proto::MessageKind wanted, bool any_kind, std::chrono::milliseconds timeout);

  Endpoint endpoint_;
  Timeouts timeouts_;
  proto::crypto::PublicKey host_key_{};
  proto::ByteArray<32> th2_{};
  std::string sas_;
  std::string host_id_;

  proto::FrameReader reader_;  // used by the reader thread only
  std::optional<proto::FrameSender> sender_;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<proto::Message> inbox_;
  std::size_t inbox_bytes_ = 0;  // payload bytes in inbox_
  std::optional<proto::ProtoError> read_error_;  // set when the reader thread has ended
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
  std::thread reader_thread_;
};

}  // namespace pellux::client
