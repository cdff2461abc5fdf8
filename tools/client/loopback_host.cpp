#include "loopback_host.h"

#include <chrono>
#include <new>
#include <optional>
#include <system_error>

#include "common/thread_name.h"
#include "connection.h"
#include "frame/split.h"
#include "handshake/digits.h"
#include "handshake/handshake_io.h"
#include "msg/codec.h"
#include "platform.h"

namespace pellux::client {
namespace {

// Shuts a connection down through its handle without owning it: the owner closes it.
void shutdown_handle(proto::Socket::Native handle) {
  proto::Socket borrowed(handle);
  borrowed.shutdown_both();
  (void)borrowed.release();
}

void respond(proto::FrameReader& reader, proto::FrameSender& sender,
             const proto::HostHello& hello) {
  // A host reads an unpaired device's frames with its lower size limit, and so does this
  // one, so a client that only works against a loose reader is caught here.
  reader.set_max_body(proto::FrameReader::kUnauthorizedMaxBody);
  for (;;) {
    auto message = reader.read();
    if (!message) return;
    switch (message->kind) {
      case proto::MessageKind::Hello:
        // Answered whether or not the hello parses, as a host does.
        sender.send(proto::MessageKind::HelloReply, proto::to_bytes(proto::to_json(hello)));
        break;
      case proto::MessageKind::Ping:
        if (message->payload.size() <= kMaxPingSize) {
          sender.send(proto::MessageKind::Pong, std::move(message->payload));
        }
        break;
      case proto::MessageKind::Pair: {
        proto::StatusReply refusal{
            .ok = false,
            .message = "This computer isn’t accepting new devices right now",
            .code = "not_accepting"};
        sender.send(proto::MessageKind::Status, proto::to_bytes(proto::to_json(refusal)));
        break;
      }
      default:
        break;  // like a host before authorization: other kinds are ignored
    }
  }
}

}  // namespace

std::expected<std::unique_ptr<LoopbackHost>, std::string> LoopbackHost::start(std::string name) {
  proto::net_init();
  auto listener = proto::Listener::bind("127.0.0.1", 0);
  if (!listener) return std::unexpected("cannot listen on 127.0.0.1: " + listener.error().text());
  std::unique_ptr<LoopbackHost> host(
      new LoopbackHost(proto::crypto::Ed25519Key::generate(), std::move(*listener), std::move(name)));
  try {
    host->accept_thread_ = std::thread([h = host.get()] { h->accept_loop(); });
  } catch (const std::system_error& e) {
    return std::unexpected("cannot start the loopback host: " + e.code().message());
  }
  return host;
}

LoopbackHost::LoopbackHost(proto::crypto::Ed25519Key key, proto::Listener listener,
                           std::string name)
    : key_(std::move(key)), listener_(std::move(listener)), port_(listener_.port()) {
  hello_.name = std::move(name);
  hello_.host_id = proto::fingerprint_digits(key_.public_key());
  hello_.os = std::string(os_name());
  hello_.authorized = false;
  hello_.protocol_version = kProtocolVersion;
}

LoopbackHost::~LoopbackHost() { stop(); }

std::vector<LoopbackHost::Session> LoopbackHost::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

std::vector<std::string> LoopbackHost::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

void LoopbackHost::accept_loop() {
  proto::set_current_thread_name("vc-loop-accept");
  for (;;) {
    auto accepted = listener_.accept();
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (!accepted) {
      errors_.push_back("accept: " + accepted.error().text());
      return;
    }
    Connection& entry = connections_.emplace_back();
    entry.handle = accepted->first.native();
    try {
      entry.thread = std::thread(&LoopbackHost::serve, this, &entry, std::move(accepted->first));
    } catch (const std::system_error& e) {
      errors_.push_back("cannot serve a connection: " + e.code().message());
      connections_.pop_back();  // the socket is closed with the failed thread's arguments
    }
  }
}

void LoopbackHost::serve(Connection* connection, proto::Socket socket) {
  proto::set_current_thread_name("vc-loop-session");
  std::optional<proto::Split> halves;
  try {
    serve_session(socket, halves);
  } catch (const std::bad_alloc&) {
    std::lock_guard lock(mutex_);
    errors_.push_back("io: out of memory");
  }
  // The socket is closed under the lock, so stop() never shuts down a handle number the
  // system has already given to someone else.
  std::lock_guard lock(mutex_);
  halves.reset();
  socket.close();
  connection->done = true;
}

void LoopbackHost::serve_session(proto::Socket& socket, std::optional<proto::Split>& halves) {
  auto session = proto::accept_handshake(socket, key_);
  if (!session) {
    std::lock_guard lock(mutex_);
    errors_.push_back(session.error().text());
  } else {
    {
      std::lock_guard lock(mutex_);
      sessions_.push_back({proto::sas_digits(session->th2), session->client_key});
    }
    auto split = proto::split(std::move(socket), std::move(*session));
    if (!split) {
      std::lock_guard lock(mutex_);
      errors_.push_back(split.error().text());
    } else {
      halves.emplace(std::move(*split));
      respond(halves->reader, halves->sender, hello_);
    }
  }
}

void LoopbackHost::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  // Shutting a listening socket down ends a blocked accept on Linux; elsewhere a last
  // connection of our own wakes it, and it sees stopping_.
  listener_.socket().shutdown_both();
  (void)proto::tcp_connect("127.0.0.1", port_, std::chrono::seconds(1));
  if (accept_thread_.joinable()) accept_thread_.join();

  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (Connection& c : connections_) {
      if (!c.done) shutdown_handle(c.handle);
      threads.push_back(std::move(c.thread));
    }
  }
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
  listener_.socket().close();
}

}  // namespace pellux::client
