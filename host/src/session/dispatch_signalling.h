// Where the session loop hands direct-connection signals (kind 54, Signal) and tunnel
// signals (kind 55, VpnSignal) once the dispatch table has let them through (authorized,
// the client still trusted, not time-limited, within the size limits).
//
// The direct peer's supervisor is not part of the host yet: direct-connection signals are
// dropped. Tunnel signals go to the session's VPN slot (vpn/vpn_slot.h), which runs at most
// one pellux-session-peer for the session and stops it when the session ends.
//
// Threads: the session loop's thread. Lifetime: one per session; stop_helpers (at the
// latest the destructor) ends the helper processes the session started.
#pragma once

#include "common/bytes.h"
#include "frame/frame_sender.h"
#include "vpn/vpn_slot.h"

namespace pellux::host::session {

class Signalling {
 public:
  Signalling(proto::FrameSender sender, vpn::VpnContext vpn);

  void on_signal(proto::ByteView payload);
  void on_vpn_signal(proto::ByteView payload);
  // Ends every helper process this session started.
  void stop_helpers();

 private:
  proto::FrameSender sender_;
  vpn::VpnSlot vpn_;
};

}  // namespace pellux::host::session
