// Where the session loop hands direct-connection signals (kind 54, Signal) and tunnel
// signals (kind 55, VpnSignal) once the dispatch table has let them through (authorized,
// the client still trusted, not time-limited, within the size limits).
//
// Their supervisors — the direct peer program answering WebRTC offers and the session peer
// running a tunnel — are not part of the host yet, so this is the seam they will take:
// direct-connection signals are dropped, and a tunnel "request" is answered as failed with
// the code "vpn_unavailable", because no tunnel can start; other tunnel actions are dropped.
//
// Threads: the session loop's thread. Lifetime: one per session.
#pragma once

#include "common/bytes.h"
#include "frame/frame_sender.h"

namespace pellux::host::session {

inline constexpr const char* kVpnUnavailableCode = "vpn_unavailable";

class Signalling {
 public:
  explicit Signalling(proto::FrameSender sender);

  void on_signal(proto::ByteView payload);
  void on_vpn_signal(proto::ByteView payload);

 private:
  proto::FrameSender sender_;
};

}  // namespace pellux::host::session
