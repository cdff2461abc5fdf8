/*
 * Opens an authenticated connection to a host and offers blocking requests on top of it. A reader
 * thread moves each incoming message into a bounded inbox, and callers take messages out by kind,
 * so replies and unasked messages may arrive interleaved. mutex_ guards the inbox, its byte count,
 * the read error and the drop count; arrived_ wakes waiting callers. Sending goes through a queue
 * and reports nothing, so a failure shows up in a later wait. Closing must stop the reader thread
 * before the members it uses are destroyed.
 */
#include "connection.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "deadline_guard.h"
#include "frame/socket.h"
#include "frame/split.h"
#include "handshake/digits.h"
#include "handshake/handshake_io.h"
#include "relay_road.h"
#include "msg/codec.h"

namespace pellux::client {

std::string seconds_text(std::chrono::milliseconds duration) {
  // {:g} keeps only the digits needed: 1500 ms gives "1.5 s" and 10000 ms gives "10 s".
  return fmt::format("{:g} s", static_cast<double>(duration.count()) / 1000.0);
}

std::string error_text(const proto::ErrorReply& error) {
  std::string text = "host error: " + error.message;
  if (error.code) text += fmt::format(" ({})", *error.code);
  return text;
}

// Works in three stages: open the road, run the handshake under a deadline, then split the socket
// into a reader and a sender. The object is created only once all three have succeeded.
std::expected<std::unique_ptr<Connection>, std::string> connect(
    const Endpoint& endpoint, const proto::crypto::Ed25519Key& device_key,
    const Timeouts& timeouts) {
  proto::net_init();
  // Directly, or through the relay the endpoint names (relay_road.h).
  auto socket = open_road(endpoint, timeouts.connect, timeouts.reply);
  if (!socket) return std::unexpected(socket.error());
  // Small control messages and pings should not wait for Nagle's algorithm.
  (void)socket->set_nodelay(true);

  // connect_handshake allows 15 s per handshake message; the guard holds the whole
  // handshake to the reply time-out by shutting the socket down, which ends a blocked read.
  std::expected<proto::ClientResult, proto::ProtoError> handshake =
      std::unexpected(proto::ProtoError::closed());
  bool expired = false;
  {
    // The guard's callback refers to the socket, so the guard must be gone before split moves the
    // socket away. The enclosing block ensures that.
    DeadlineGuard guard(timeouts.reply, [&s = *socket] { s.shutdown_both(); });
    handshake = proto::connect_handshake(*socket, device_key);
    expired = guard.cancel();
  }
  // Tested before the handshake result: the shutdown makes a blocked handshake fail with a general
  // error that would hide the time-out. A handshake that finished just as the guard fired is no
  // use either, as its socket is shut down.
  if (expired) {
    return std::unexpected(fmt::format("handshake failed: no reply from host within {}",
                                       seconds_text(timeouts.reply)));
  }
  if (!handshake) {
    return std::unexpected("handshake failed: " + handshake.error().text());
  }

  // Copied out now because the session is moved into split two lines below.
  const proto::ByteArray<32> th2 = handshake->session.th2;
  const proto::crypto::PublicKey host_key = handshake->host_key;
  auto halves = proto::split(std::move(*socket), std::move(handshake->session));
  if (!halves) {
    return std::unexpected("cannot start the connection: " + halves.error().text());
  }

  std::unique_ptr<Connection> connection(new Connection(
      endpoint, timeouts, std::move(halves->reader), std::move(halves->sender)));
  connection->host_key_ = host_key;
  connection->th2_ = th2;
  // The SAS and the host ID are computed here from the handshake's own values, not from anything
  // the host says later in its hello.
  connection->sas_ = proto::sas_digits(th2);
  connection->host_id_ = proto::fingerprint_digits(host_key);
  try {
    // The thread holds a plain pointer to the connection. That works because close, which the
    // destructor calls, joins the thread before any member is destroyed.
    connection->reader_thread_ = std::thread([c = connection.get()] { c->read_loop(); });
  } catch (const std::system_error& e) {
    // Returning destroys the connection, whose close then finds no thread to join.
    return std::unexpected("cannot start the connection: io: " + e.code().message());
  }
  return connection;
}

Connection::Connection(Endpoint endpoint, Timeouts timeouts, proto::FrameReader reader,
                       proto::FrameSender sender)
    : endpoint_(std::move(endpoint)),
      timeouts_(timeouts),
      reader_(std::move(reader)),
      sender_(std::move(sender)) {}

Connection::~Connection() { close(); }

// Runs on the reader thread until the first read error, which it stores for the callers before it
// ends.
void Connection::read_loop() {
  proto::set_current_thread_name("vc-client-read");
  for (;;) {
    std::expected<proto::Message, proto::ProtoError> message =
        std::unexpected(proto::ProtoError::closed());
    try {
      message = reader_.read();
    } catch (const std::bad_alloc&) {
      // A frame the memory cannot hold: this connection cannot go on, the program can.
      message = std::unexpected(proto::ProtoError::io("out of memory"));
    }
    {
      std::lock_guard lock(mutex_);
      if (!message) {
        read_error_ = message.error();
      } else {
        inbox_bytes_ += message->payload.size();
        inbox_.push_back(std::move(*message));
        // Drops the oldest messages first, but never the newest. With a byte limit of 100,
        // messages of 60 and 70 bytes make 130, so the 60 goes; a following one of 150 pushes out
        // the 70 and stays, although it is over the limit alone. A reply nobody collects can be
        // dropped this way too.
        while (inbox_.size() > kInboxCapacity ||
               (inbox_bytes_ > kInboxByteLimit && inbox_.size() > 1)) {
          inbox_bytes_ -= inbox_.front().payload.size();
          inbox_.pop_front();
          ++dropped_;
        }
      }
    }
    // Wakes all waiters, since each may want another kind, and does so after an error as well, so
    // that they see it instead of waiting for their time-out.
    arrived_.notify_all();
    if (!message) return;  // the reader is unusable after an error (FrameReader::read)
  }
}

void Connection::send(proto::MessageKind kind, proto::Bytes payload) {
  // After close there is no sender, and the message is discarded without an error.
  if (sender_) sender_->send(kind, std::move(payload));
}

// Has three results: a message, an empty value when the time is up, or an error. Messages of other
// kinds stay in the inbox in their order for later calls. Unless any_kind is set, an Error message
// counts as a failed request.
std::expected<std::optional<proto::Message>, std::string> Connection::take(
    proto::MessageKind wanted, bool any_kind, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  bool timed_out = false;
  for (;;) {
    // Searches from the oldest, so an Error that arrived before the wanted message wins, even one
    // caused by an earlier send.
    auto it = std::find_if(inbox_.begin(), inbox_.end(), [&](const proto::Message& m) {
      return any_kind || m.kind == wanted || m.kind == proto::MessageKind::Error;
    });
    if (it != inbox_.end()) {
      proto::Message message = std::move(*it);
      inbox_.erase(it);
      inbox_bytes_ -= message.payload.size();
      if (any_kind || message.kind == wanted) return message;
      auto error = proto::parse<proto::ErrorReply>(message.payload);
      if (!error) return std::unexpected(std::string("host error: (unreadable error reply)"));
      return std::unexpected(error_text(*error));
    }
    // Looked at only when the inbox has no match, so messages received before the connection broke
    // are still delivered. The error is kept, and later calls fail the same way.
    if (read_error_) {
      if (read_error_->kind() == proto::ProtoError::Kind::Closed) {
        return std::unexpected(std::string("host closed the connection"));
      }
      return std::unexpected("connection to host failed: " + read_error_->text());
    }
    // Checked after the inbox, so a reply that came in together with the time-out counts.
    if (timed_out) return std::optional<proto::Message>{};
    // The deadline is a fixed point in time, so wake-ups for other kinds do not extend it. After a
    // time-out the loop searches once more before it gives up.
    timed_out = arrived_.wait_until(lock, deadline) == std::cv_status::timeout;
  }
}

std::expected<proto::Message, std::string> Connection::wait_for(
    proto::MessageKind kind, std::chrono::milliseconds timeout) {
  auto taken = take(kind, false, timeout);
  if (!taken) return std::unexpected(taken.error());
  // Here a time-out is an error; poll_for and poll return it as an empty value, for callers to
  // whom silence is normal.
  if (!*taken) return std::unexpected("no reply from host within " + seconds_text(timeout));
  return std::move(**taken);
}

std::expected<std::optional<proto::Message>, std::string> Connection::poll_for(
    proto::MessageKind kind, std::chrono::milliseconds timeout) {
  return take(kind, false, timeout);
}

std::expected<std::optional<proto::Message>, std::string> Connection::poll(
    std::chrono::milliseconds timeout) {
  // The kind is only a filler: any_kind makes take ignore it and hand out Error messages like the
  // rest.
  return take(proto::MessageKind::Unknown, true, timeout);
}

// Waits until the host has answered a ping queued after the earlier messages. The bytes are random
// so that the pong of another ping does not pass for this one.
std::expected<void, std::string> Connection::flush() {
  proto::Bytes marker(16);
  proto::crypto::random_bytes(marker);
  auto rtt = ping(marker);
  if (!rtt) return std::unexpected(rtt.error());
  return {};
}

std::uint64_t Connection::queued_bytes() const { return sender_ ? sender_->queued_bytes() : 0; }

std::expected<proto::HostHello, std::string> Connection::hello(const proto::ClientHello& hello) {
  send(proto::MessageKind::Hello, proto::to_bytes(proto::to_json(hello)));
  auto reply = wait_for(proto::MessageKind::HelloReply, timeouts_.reply);
  if (!reply) return std::unexpected(reply.error());
  auto host_hello = proto::parse<proto::HostHello>(reply->payload);
  if (!host_hello) return std::unexpected("unreadable hello reply: " + host_hello.error());
  return host_hello;
}

std::expected<std::chrono::nanoseconds, std::string> Connection::ping(proto::ByteView payload) {
  // Refused before sending, so an oversized ping leaves the connection as it was.
  if (payload.size() > kMaxPingSize) {
    return std::unexpected(fmt::format("a ping carries at most {} bytes", kMaxPingSize));
  }
  // Taken before send, so the result includes the time the ping spends in the queue behind earlier
  // messages.
  const auto start = std::chrono::steady_clock::now();
  send(proto::MessageKind::Ping, proto::Bytes(payload.begin(), payload.end()));
  auto pong = wait_for(proto::MessageKind::Pong, timeouts_.reply);
  // Taken before the comparison below, which would otherwise count towards the round trip.
  const auto end = std::chrono::steady_clock::now();
  if (!pong) return std::unexpected(pong.error());
  // With both ends given, std::equal also fails on different lengths. The first Pong in the inbox
  // is the one compared: a late one from a ping that timed out is reported as a mismatch, not
  // skipped.
  if (!std::equal(pong->payload.begin(), pong->payload.end(), payload.begin(), payload.end())) {
    return std::unexpected(fmt::format("pong does not match the ping ({} bytes sent, {} back)",
                                       payload.size(), pong->payload.size()));
  }
  return end - start;
}

std::uint64_t Connection::dropped_messages() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void Connection::close() {
  // Lets the destructor call close again after an explicit call.
  if (closed_) return;
  closed_ = true;
  // The writer ends once its last sender is gone and the queue is written.
  sender_.reset();
  // Wakes the reader thread's blocked receive; a host that is still sending cannot keep
  // it alive.
  reader_.source().interrupt();
  // There is no thread to join if starting it failed in connect.
  if (reader_thread_.joinable()) reader_thread_.join();
}

}  // namespace pellux::client
