// Where the session loop hands direct-connection signals (kind 54, Signal) and tunnel
// signals (kind 55, VpnSignal) once the dispatch table has let them through (authorized,
// the client still trusted, not time-limited, within the size limits).
//
// Direct-connection signals go to the session's direct helpers (helpers/direct_helper.h):
// pellux-direct-peer, found beside the host's own executable, answers each offer and
// bridges its data channel to the host's listening port. Tunnel signals go to the
// session's VPN slot (vpn/vpn_slot.h), which runs at most one pellux-session-peer for the
// session and stops it when the session ends.
//
// Threads: the session loop's thread. Lifetime: one per session; stop_helpers (at the
// latest the destructor) ends the helper processes the session started.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "common/bytes.h"
#include "frame/frame_sender.h"
#include "helpers/direct_helper.h"
#include "vpn/vpn_slot.h"

namespace pellux::host::session {

class Signalling {
 public:
  // `port` is the host's listening port, which the direct peer connects back to;
  // `stun_server` is the stun_server setting (empty: each helper's own default).
  Signalling(proto::FrameSender sender, std::uint16_t port, vpn::VpnContext vpn, std::string stun_server = {});

  void on_signal(proto::ByteView payload);
  void on_vpn_signal(proto::ByteView payload);
  // Ends every helper process this session started.
  void stop_helpers();

 private:
  proto::FrameSender sender_;
  helpers::DirectHelpers direct_;
  vpn::VpnSlot vpn_;
};

// The direct peer program beside the running executable; "helper path" when the
// executable's own path is unknown.
std::expected<std::filesystem::path, std::string> direct_peer_program();

}  // namespace pellux::host::session
