// Connection setup: what every client connection runs between admission and the session
// loop, whichever road it came by (an accepted "direct" connection or a "relay" data
// connection).
//
//   1. the peer's address text, for the logs;
//   2. TCP_NODELAY;
//   3. the handshake guard "vc-hs-guard", on a duplicate of the socket: if the handshake
//      has not finished within 10 s it shuts the socket down both ways, which makes the
//      pending handshake read fail;
//   4. the handshake with the identity key; a failure is logged
//      "handshake from {} failed: {}" (peer, error) and the connection closed;
//   5. the guard is woken; SO_KEEPALIVE with idle 60 s, interval 10 s, 6 probes; no receive
//      or send time-out;
//   6. "secure session with {} ({})" (peer, label);
//   7. is_internet: a "direct" connection from a Global address (admission.h);
//   8. the session loop; the socket is closed when it returns.
// A connection whose guard cannot be started is not served: nothing else would bound its
// handshake. Socket-option failures after the handshake are not fatal (the session still
// works, only a dead peer is noticed later).
//
// Threads: runs on the connection thread and returns when the session has ended; the
// handshake guard lives only while the handshake runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "frame/socket.h"
#include "handshake/secure_session.h"
#include "session/host_state.h"
#include "session/session_guard.h"
#include "session/session_loop.h"

namespace pellux::host::session {

inline constexpr std::chrono::milliseconds kHandshakeLimit{std::chrono::seconds(10)};

// The session loop entry (run_session); tests put in their own.
using SessionRunner = std::function<void(std::shared_ptr<HostState>, proto::Socket, proto::SecureSession, SessionPath)>;

struct SetupOptions {
  std::chrono::milliseconds handshake_limit = kHandshakeLimit;
  // Told once the handshake has succeeded (the admission's handshake budget); may be empty.
  std::function<void()> handshake_done;
  GuardWaiter wait = wait_on_signal;
  SessionRunner run = run_session;
};

// `label` is kPathLabelDirect or kPathLabelRelay.
void run_connection_setup(std::shared_ptr<HostState> state, proto::Socket socket, std::string_view label,
                          const SetupOptions& options = {});

}  // namespace pellux::host::session
