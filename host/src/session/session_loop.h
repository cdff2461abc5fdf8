// The session loop: one per connection, on the connection thread, from the end of the
// handshake until the connection closes. Admission's connection setup calls run_session
// once the handshake has succeeded.
//
// Start: the SAS digits come from the handshake's TH2 and the client ID (64 lower-case hex
// digits) from the client's key; the session is registered (not authorized) in the
// live-session list with a duplicate of the socket; the connection is split into reader and
// writer ("vc-writer"); then SessionShared, the running flag, the input injector, the file
// receiver (the platform's downloads folder, texts localised), the session guard
// ("vc-guard", session_guard.h) and the stream thread ("vc-stream") start; if either thread
// cannot start, the session ends at once.
//
// Loop, while running: the largest frame read is 16,448 bytes before authorization and
// 64 MiB after. A read error ends the loop (logged "closing unpaired connection: {}" while
// not authorized). Kind 0 is ignored. Files first (dispatch.h, files_step), then the table
// of dispatch.h; the loop never ends because of a bad message.
//
// End, in order: the live-session entry goes; unfinished transfers are dropped, the
// injector releases every key and button and is dropped, and so are the stream and the
// resolution-fit guard (restoring the display mode); the lock decision (session_end.h);
// the socket is shut down, "session ended" logged, the workstation locked if so decided;
// the stream thread and the guard stop; a consent dialog still open is waited for.
//
// Threads: run_session blocks the calling connection thread for the whole session. Besides
// the writer and the stream thread, the session starts "vc-consent" while a pairing dialog
// is open (pairing.h). Locks: the session lock, the settings lock and the live-session
// list's lock are each taken alone, for a look-up or an update.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "frame/socket.h"
#include "handshake/secure_session.h"
#include "net/ip_address.h"
#include "session/host_state.h"

namespace pellux::host::session {

inline constexpr const char* kPathLabelDirect = "direct";
inline constexpr const char* kPathLabelRelay = "relay";

// How the connection reached the host.
struct SessionPath {
  std::string label;         // kPathLabelDirect or kPathLabelRelay
  bool is_internet = false;  // a direct connection from a global address: it may not pair
  std::string peer;          // the peer's address text, for the log
  // The host's own address on the client's network (vpn::session_lan_address): only for a
  // "direct" connection from a Local, non-loopback address. A tunnel offered to this client
  // points there.
  std::optional<net::IpAddress> lan_address;
};

// Runs the session of a connection whose handshake succeeded; returns when it has ended.
// The socket is shut down when this returns (and closed with its last handle).
void run_session(std::shared_ptr<HostState> state, proto::Socket socket, proto::SecureSession secure,
                 SessionPath path);

}  // namespace pellux::host::session
