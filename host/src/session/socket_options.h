// The socket options of a client connection that the protocol's Socket does not offer:
// TCP keep-alive with its timing, the removal of both time-outs, and the peer's address.
// One implementation per OS (socket_options_posix.cpp, socket_options_win.cpp).
//
// Thread-safety: each call is one or a few system calls on the given socket; a socket may be
// configured from any thread, and these calls never block.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "common/error.h"
#include "frame/socket.h"

namespace pellux::host::session {

struct KeepAlive {
  std::chrono::seconds idle{60};     // silence before the first probe
  std::chrono::seconds interval{10};  // between unanswered probes
  int count = 6;                      // unanswered probes before the connection is dropped
};

// A session's timing: a dead peer is noticed after about 60 s + 6 × 10 s of silence.
inline constexpr KeepAlive kSessionKeepAlive{};

// SO_KEEPALIVE on, with the given timing. On Windows the per-socket TCP_KEEP* options of
// Windows 10 1709 and later are used; older systems get idle and interval through
// SIO_KEEPALIVE_VALS and keep the system's own probe count.
std::expected<void, proto::ProtoError> set_keepalive(const proto::Socket& socket, const KeepAlive& timing);

// What the system holds now; `enabled` is SO_KEEPALIVE. The timing is absent where the
// system cannot report it (Windows before 10 1709, where it was set through the ioctl).
struct KeepAliveState {
  bool enabled = false;
  std::optional<KeepAlive> timing;
};
std::expected<KeepAliveState, proto::ProtoError> read_keepalive(const proto::Socket& socket);

// Receive and send time-outs 0: blocking calls wait as long as the connection lives (the
// keep-alive ends a dead one).
std::expected<void, proto::ProtoError> clear_timeouts(const proto::Socket& socket);

struct SocketTimeouts {
  std::chrono::milliseconds receive{0};
  std::chrono::milliseconds send{0};
};
std::expected<SocketTimeouts, proto::ProtoError> read_timeouts(const proto::Socket& socket);

// The connected peer's address as numeric text, without the port (as Listener::accept
// reports it), e.g. "192.168.1.20" or "fe80::1%eth0".
std::expected<std::string, proto::ProtoError> peer_address_text(const proto::Socket& socket);
// The socket's own address in the same form: the host's address on the client's network.
std::expected<std::string, proto::ProtoError> local_address_text(const proto::Socket& socket);

}  // namespace pellux::host::session
