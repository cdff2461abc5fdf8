#include "session/connection.h"

#include <utility>

#include <fmt/format.h>

#include "common/encoding.h"
#include "frame/frame_reader.h"
#include "frame/split.h"
#include "handshake/handshake_io.h"
#include "log/log.h"
#include "msg/codec.h"

namespace pellux::host::session {
namespace {

// The connection after the handshake: reads until the first error and answers what the
// provisional handler knows.
class ProvisionalSession {
 public:
  ProvisionalSession(HostState& state, std::string client_id, proto::Split halves,
                     std::uint64_t number)
      : state_(state),
        client_id_(std::move(client_id)),
        reader_(std::move(halves.reader)),
        sender_(std::move(halves.sender)),
        number_(number) {}

  void run() {
    for (;;) {
      // Until the device is authorized only small frames are read, so an unknown peer
      // cannot make the host allocate 64 MiB per connection.
      reader_.set_max_body(authorized_ ? proto::FrameReader::kDefaultMaxBody
                                       : proto::FrameReader::kUnauthorizedMaxBody);
      auto message = reader_.read();
      if (!message) {
        if (!authorized_) log(fmt::format("closing unpaired connection: {}", message.error().text()));
        break;
      }
      switch (message->kind) {
        case proto::MessageKind::Hello:
          on_hello(message->payload);
          break;
        case proto::MessageKind::Ping:
          if (message->payload.size() <= kMaxPingPayload) {
            sender_.send(proto::MessageKind::Pong, std::move(message->payload));
          }
          break;
        default:
          break;  // the full dispatch table comes with the session engine
      }
    }
    // Shutting the socket down also ends a writer blocked on a peer that stopped reading.
    reader_.source().interrupt();
    log("session ended");
  }

 private:
  void on_hello(const proto::Bytes& payload) {
    // A hello that does not parse is still answered, with the session state unchanged.
    if (auto hello = proto::parse<proto::ClientHello>(proto::ByteView(payload))) {
      const bool trusted = state_.settings->is_trusted(client_id_);
      log(fmt::format("hello from {} ({}), trusted={}", log_safe(hello->device_name),
                      log_safe(hello->model), trusted));
      authorized_ = trusted;
      if (authorized_) state_.sessions.mark_authorized(number_);
    }
    sender_.send(proto::MessageKind::HelloReply,
                 proto::to_bytes(proto::to_json(host_hello(state_, authorized_))));
  }

  HostState& state_;
  const std::string client_id_;
  proto::FrameReader reader_;
  proto::FrameSender sender_;
  const std::uint64_t number_;
  bool authorized_ = false;
};

}  // namespace

proto::HostHello host_hello(HostState& state, bool authorized) {
  proto::HostHello hello;
  hello.name = state.platform->computer_name();
  hello.host_id = state.host_id;
  hello.os = state.platform->os_name();
  hello.authorized = authorized;
  if (authorized) hello.displays = state.platform->list_displays();
  hello.protocol_version = 2;
  return hello;
}

void serve_connection(const std::shared_ptr<HostState>& state, proto::Socket socket,
                      const std::string& peer) {
  (void)socket.set_nodelay(true);
  auto secure = proto::accept_handshake(socket, state->identity_key.signing_key());
  if (!secure) {
    log(fmt::format("handshake from {} failed: {}", peer, secure.error().text()));
    return;
  }
  log(fmt::format("secure session with {} ({})", peer, kPathDirect));

  std::string client_id = proto::hex_lower(secure->client_key);
  auto shutdown_handle = socket.duplicate();
  if (!shutdown_handle) {
    log(fmt::format("session with {} could not start: {}", peer, shutdown_handle.error().text()));
    return;
  }
  SessionRegistration registration(state->sessions, client_id, std::move(*shutdown_handle));
  auto halves = proto::split(std::move(socket), std::move(*secure));
  if (!halves) {
    log(fmt::format("session with {} could not start: {}", peer, halves.error().text()));
    return;
  }
  ProvisionalSession(*state, std::move(client_id), std::move(*halves), registration.number()).run();
}

}  // namespace pellux::host::session
