// Hello (kind 1) and the hello reply HostHello (kind 2).
//
// A hello authorizes a session whose client is trusted now: its client ID is in the
// paired-device list, permanent or with a grant that has not yet expired. Every hello is
// answered, also one that does not parse (then the session state stays as it was). A hello
// sent again refreshes the device name, the model and the flags from the current list.
//
// HostHello by state:
//   authorized  the computer name, the host ID and the OS name of the platform, authorized
//               true, the display list, protocol version 2, the capabilities
//               (host_capabilities), addresses = reachable_addresses of the listening port
//               with the port mapper's endpoint, macAddresses = the adapters' MAC texts
//   otherwise   the same name, host ID, OS and version; authorized false, no displays, no
//               capabilities, and neither addresses nor macAddresses
//
// Log lines: "hello from {} ({}), trusted={}" (cleaned name, model, true/false; client
// texts through log_safe). Notification: "“{}” connected to this computer" when the hello
// authorized the session.
//
// Threads: handle_hello runs on the session loop's thread; send_host_hello also on the
// consent thread (pairing.h). Locks: the settings are asked first, then the session lock is
// taken for the update alone; platform calls and sends happen with no lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "frame/frame_sender.h"
#include "msg/records.h"
#include "session/host_state.h"
#include "session/session_shared.h"

namespace pellux::host::session {

inline constexpr std::int64_t kProtocolVersion = 2;

// Pure. "hevc", "h264", "audio", "clipboard", "multiDisplay", "cursor", "wake", "ai"; then
// "fitResolution" unless the session is time-limited; then, only when fitResolution was
// added and the direct peer program is present, "ambrine-ice-v1", "ambrine-ice-session-v1"
// and "ambrine-ice-race-v1". Remote help never gets resolution fitting or the
// direct-connection methods.
std::vector<std::string> host_capabilities(bool time_limited, bool direct_peer_present);

// The direct peer program's file name on this OS: "pellux-direct-peer.exe" on Windows,
// "pellux-direct-peer" elsewhere.
std::string_view direct_peer_file_name();

// Whether the direct peer program exists in the host program's folder. Start-up wires
// HostState::direct_peer_present to this with the folder of the running executable.
bool direct_peer_in_folder(const std::filesystem::path& program_folder);

// The HostHello for a session in this state, asking the platform and the network now.
proto::HostHello build_host_hello(HostState& state, bool authorized, bool time_limited);

// Sends HostHello built from the session's flags at this moment.
void send_host_hello(HostState& state, const SessionShared& shared, proto::FrameSender& sender);

// Kind 1. `session_number` is the session's entry in the live-session list.
void handle_hello(HostState& state, SessionShared& shared, std::string_view client_id,
                  std::uint64_t session_number, proto::FrameSender& sender, proto::ByteView payload);

}  // namespace pellux::host::session
