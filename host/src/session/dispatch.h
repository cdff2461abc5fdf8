// The routing rules of the session loop (session_loop.h): for each incoming frame, whether
// it is handled and by whom, decided from its kind, its payload and the session's state.
// Pure functions over plain values, so every condition of the table is tested on its own.
//
// The table, by state (anything else, and a kind not listed, is ignored):
//   always          1 hello, 3 pairing, 50 ping (payload at most 256 bytes)
//   authorized      10 stream start, 11 stop, 14 key frame, 15 bitrate, 53 client stats,
//                   30 input, 40 clipboard text, 46 wake-on-LAN, 60 automation,
//                   47 clipboard image (4 bytes to 16 MiB beginning with 89 50 4E 47),
//                   41..43 files (see files_step, which runs first)
//   authorized, the client still trusted and the session not time-limited
//                   54 direct-connection signal (at most 71,680 bytes),
//                   55 tunnel signal (at most 8,192 bytes)
// Payloads that do not parse are the handlers' business: they ignore them, except hello
// and pairing, which always answer.
#pragma once

#include <cstddef>

#include "common/bytes.h"
#include "msg/kind.h"

namespace pellux::host::session {

inline constexpr std::size_t kMaxSignalPayload = 71'680;
inline constexpr std::size_t kMaxVpnSignalPayload = 8'192;

enum class Route {
  Ignore,
  Hello,
  Pairing,
  Ping,
  StreamStart,
  StreamStop,
  KeyFrame,
  Bitrate,
  ClientStats,
  Input,
  ClipboardText,
  ClipboardImage,
  Wake,
  DirectSignal,
  VpnSignal,
  Automation,
};

// What the session knows when a frame arrives. `still_trusted` is the settings' current
// verdict on the client; it is only needed (and the loop only asks the store) for the
// kinds of route_needs_trust.
struct RouteState {
  bool authorized = false;
  bool time_limited = false;
  bool still_trusted = false;
};

// Whether route() for this kind depends on RouteState::still_trusted.
bool route_needs_trust(proto::MessageKind kind);

// The handler of a frame that files_step passed on.
Route route(proto::MessageKind kind, proto::ByteView payload, const RouteState& state);

// The file step, before the table: what happens to a frame of an authorized session with
// receive_files on or off. Kinds other than 41..43, and every frame of an unauthorized
// session, pass on to the table (which ignores file kinds).
enum class FileStep {
  PassOn,        // not a file frame for the receiver: on to route()
  ToReceiver,    // the file receiver consumes it
  RefuseOffer,   // receive_files off, kind 41: FileResult refusal, frame dropped
  AbortAll,      // receive_files off, kind 42 or 43: every unfinished transfer aborted and
                 // refused, frame dropped
};

bool is_file_kind(proto::MessageKind kind);
FileStep files_step(proto::MessageKind kind, bool authorized, bool receive_files);

// Remote-help input rule: in a time-limited session, while a pairing dialog is open or a
// confirmation dialog of the countdown window is, input is not injected but every pressed
// key and button released, so a helper cannot answer a dialog meant for the PC's user.
bool release_instead_of_inject(bool time_limited, bool pairing_dialog_open, int open_dialogs);

}  // namespace pellux::host::session
