#include "session/connection_setup.h"

#include <atomic>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "handshake/handshake_io.h"
#include "log/log.h"
#include "session/admission.h"
#include "session/socket_options.h"
#include "vpn/vpn_rules.h"

namespace pellux::host::session {
namespace {

// Starts the handshake guard on its own duplicate of the socket. `fired` tells afterwards
// whether the limit ran out.
std::expected<GuardThread, std::string> start_handshake_guard(const proto::Socket& socket,
                                                              const SetupOptions& options,
                                                              std::shared_ptr<std::atomic<bool>> fired) {
  auto duplicate = socket.duplicate();
  if (!duplicate) return std::unexpected(duplicate.error().text());
  return GuardThread::start(
      "vc-hs-guard", [handle = std::move(*duplicate), limit = options.handshake_limit, wait = options.wait,
                      fired = std::move(fired)](GuardSignal& signal) mutable {
        if (wait(signal, limit)) return;
        fired->store(true);
        handle.shutdown_both();
      });
}

}  // namespace

void run_connection_setup(std::shared_ptr<HostState> state, proto::Socket socket, std::string_view label,
                          const SetupOptions& options) {
  const auto peer_text = peer_address_text(socket);
  const std::string peer = peer_text ? *peer_text : std::string("unknown");
  (void)socket.set_nodelay(true);

  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto guard = start_handshake_guard(socket, options, fired);
  if (!guard) {
    log(fmt::format("handshake from {} failed: {}", peer, guard.error()));
    return;
  }
  auto secure = proto::accept_handshake(socket, state->identity_key.signing_key());
  guard->finish();
  if (fired->load()) {
    // The guard's shutdown shows up as a closed stream, so the cause is named instead. A
    // handshake that finished just as the limit ran out is given up too: its socket is
    // already shut down.
    secure = std::unexpected(proto::ProtoError::io("timed out"));
  }
  if (!secure) {
    log(fmt::format("handshake from {} failed: {}", peer, secure.error().text()));
    return;
  }
  if (options.handshake_done) options.handshake_done();

  // Not fatal: without them the session still works, a dead peer is only noticed later.
  (void)set_keepalive(socket, kSessionKeepAlive);
  (void)clear_timeouts(socket);
  log(fmt::format("secure session with {} ({})", peer, label));

  // A direct peer whose address cannot be read is taken for an internet one: it may then
  // not pair, which is the safe side.
  bool internet = false;
  std::optional<net::IpAddress> lan_address;
  if (label == kPathLabelDirect) {
    const std::optional<net::IpAddress> address =
        peer_text ? admission_address(*peer_text) : std::optional<net::IpAddress>();
    internet = !address || is_internet(label, *address);
    if (const auto local_text = local_address_text(socket); peer_text && local_text) {
      lan_address = vpn::session_lan_address(*peer_text, *local_text);
    }
  }
  options.run(std::move(state), std::move(socket), std::move(*secure),
              SessionPath{std::string(label), internet, peer, lan_address});
}

}  // namespace pellux::host::session
