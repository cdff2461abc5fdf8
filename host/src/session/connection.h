// The provisional connection handler: what an accept thread runs for each accepted
// connection until the full session engine (admission limits, the handshake guard, pairing,
// streaming and the rest of the dispatch table) takes this place.
//
// It runs the host side of the handshake under the identity key, registers the connection
// in the live-session list, splits it into reader and writer, and then serves only:
//   kind 1  Hello -> HostHello (kind 2): the computer name and OS name of the platform, the
//           host ID, authorized = the device is trusted now, the display list when
//           authorized, protocol version 2, no capabilities yet
//   kind 50 Ping  -> Pong (kind 51) with the same bytes, for payloads of at most 256 bytes
// Every other kind is ignored. The session ends at the first read error, or when revocation
// shuts the socket down from outside (SessionList::shut_down_client).
//
// Log lines: "handshake from {} failed: {}", "secure session with {} (direct)",
// "hello from {} ({}), trusted={}", "closing unpaired connection: {}", "session ended".
//
// Threads: serve_connection blocks on the calling connection thread until the session ends;
// the writer thread "vc-writer" that split() starts ends after it. Lifetime: the state is
// kept alive by the shared pointer for the whole session.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "frame/socket.h"
#include "msg/records.h"
#include "session/host_state.h"

namespace pellux::host::session {

inline constexpr std::size_t kMaxPingPayload = 256;
// How a connection reached the listener; relayed data connections come later.
inline constexpr const char* kPathDirect = "direct";

// The HostHello of this host for a session that is (or is not) authorized.
proto::HostHello host_hello(HostState& state, bool authorized);

// Serves one accepted connection; `peer` is the peer's address text for the log.
void serve_connection(const std::shared_ptr<HostState>& state, proto::Socket socket,
                      const std::string& peer);

}  // namespace pellux::host::session
