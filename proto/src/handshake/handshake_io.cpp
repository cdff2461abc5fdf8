/*
 * Runs both ends of the three-message handshake over a blocking socket, leaving the checks and key
 * work to HandshakeState and ClientHandshake. Each function sets the receive time-out, builds its
 * state object, then pairs one state call with each frame it reads or writes, so init, reply and
 * finish pass in strict order. The first error ends the function and goes to the caller unchanged,
 * with the time-out left as it was at that moment.
 */
#include "handshake/handshake_io.h"

#include <utility>

#include "frame/handshake_frame.h"
#include "handshake/client_handshake.h"
#include "handshake/handshake_state.h"

namespace pellux::proto {

std::expected<SecureSession, ProtoError> accept_handshake(Socket& socket,
                                                          const crypto::Ed25519Key& host_key,
                                                          RandomSource random) {
  if (auto r = socket.set_recv_timeout(kHandshakeReceiveTimeout); !r) {
    return std::unexpected(r.error());
  }
  HandshakeState state(host_key, std::move(random));

  auto init = read_handshake_frame(socket);
  if (!init) return std::unexpected(init.error());
  // A refused init returns before the write below, which is what keeps a bad client from getting a
  // reply.
  auto reply = state.on_init(*init);
  if (!reply) return std::unexpected(reply.error());
  if (auto r = write_handshake_frame(socket, *reply); !r) return std::unexpected(r.error());

  auto finish = read_handshake_frame(socket);
  if (!finish) return std::unexpected(finish.error());
  auto session = state.on_finish(*finish);
  if (!session) return std::unexpected(session.error());

  // Left in place, the limit would also apply to the running session, where 15 seconds of silence
  // would end a read with an error.
  if (auto r = socket.set_recv_timeout(std::chrono::milliseconds{0}); !r) {
    return std::unexpected(r.error());
  }
  return session;
}

std::expected<ClientResult, ProtoError> connect_handshake(Socket& socket,
                                                          const crypto::Ed25519Key& device_key,
                                                          RandomSource random) {
  if (auto r = socket.set_recv_timeout(kHandshakeReceiveTimeout); !r) {
    return std::unexpected(r.error());
  }
  ClientHandshake client(device_key, std::move(random));

  auto init = client.make_init();
  if (!init) return std::unexpected(init.error());
  if (auto r = write_handshake_frame(socket, *init); !r) return std::unexpected(r.error());

  auto reply = read_handshake_frame(socket);
  if (!reply) return std::unexpected(reply.error());
  auto finish = client.on_reply(*reply);
  if (!finish) return std::unexpected(finish.error());
  if (auto r = write_handshake_frame(socket, finish->message); !r) {
    return std::unexpected(r.error());
  }

  // No host message answers the finish, so success here means only that it was written, not that
  // the host accepted it.
  if (auto r = socket.set_recv_timeout(std::chrono::milliseconds{0}); !r) {
    return std::unexpected(r.error());
  }
  // No expected host key is passed in, so the caller must decide whether this one belongs to the
  // wanted host.
  return ClientResult{.session = std::move(finish->session), .host_key = client.host_key()};
}

}  // namespace pellux::proto
