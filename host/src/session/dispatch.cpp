/*
 * Sorts an incoming frame by kind, payload and session flags into an enum value, without acting on
 * it. files_step comes first and claims the file frames of an authorized session; what it passes
 * on goes to route. That function checks in layers: kinds open to any session, then the
 * authorization gate, then kinds that also need current trust. A frame that fits no rule ends as
 * Route::Ignore.
 */
#include "session/dispatch.h"

#include "msg/binary_payloads.h"

namespace pellux::host::session {

using proto::MessageKind;

// Keep in step with the trust gate in route: a signalling kind missing here would arrive with
// still_trusted at its default false and be ignored.
bool route_needs_trust(MessageKind kind) { return kind == MessageKind::Signal || kind == MessageKind::Vpn; }

Route route(MessageKind kind, proto::ByteView payload, const RouteState& state) {
  switch (kind) {
    case MessageKind::Hello:
      return Route::Hello;
    case MessageKind::Pair:
      return Route::Pairing;
    case MessageKind::Ping:
      return proto::ping_is_answered(payload) ? Route::Ping : Route::Ignore;
    default:
      break;
  }
  if (!state.authorized) return Route::Ignore;
  switch (kind) {
    case MessageKind::StartStream:
      return Route::StreamStart;
    case MessageKind::StopStream:
      return Route::StreamStop;
    case MessageKind::KeyFrameRequest:
      return Route::KeyFrame;
    case MessageKind::Bitrate:
      return Route::Bitrate;
    case MessageKind::Stats:
      return Route::ClientStats;
    case MessageKind::Input:
      return Route::Input;
    case MessageKind::ClipboardText:
      return Route::ClipboardText;
    case MessageKind::ClipboardImage:
      return proto::is_clipboard_image(payload) ? Route::ClipboardImage : Route::Ignore;
    case MessageKind::Wake:
      return Route::Wake;
    case MessageKind::Ai:
      return Route::Automation;
    default:
      break;
  }
  // Signalling starts helper programs that open new roads to the PC: only for a device
  // that is still trusted now and never for remote help.
  if (!state.still_trusted || state.time_limited) return Route::Ignore;
  // The limits are inclusive: 71,680 bytes still pass, 71,681 fall through to Ignore.
  if (kind == MessageKind::Signal && payload.size() <= kMaxSignalPayload) return Route::DirectSignal;
  if (kind == MessageKind::Vpn && payload.size() <= kMaxVpnSignalPayload) return Route::VpnSignal;
  return Route::Ignore;
}

bool is_file_kind(MessageKind kind) {
  return kind == MessageKind::FileOffer || kind == MessageKind::FileChunk || kind == MessageKind::FileDone;
}

FileStep files_step(MessageKind kind, bool authorized, bool receive_files) {
  if (!authorized || !is_file_kind(kind)) return FileStep::PassOn;
  if (receive_files) return FileStep::ToReceiver;
  // Chunks and done frames can belong to transfers begun while receiving was on, hence the wider
  // abort.
  return kind == MessageKind::FileOffer ? FileStep::RefuseOffer : FileStep::AbortAll;
}

bool release_instead_of_inject(bool time_limited, bool pairing_dialog_open, int open_dialogs) {
  return time_limited && (pairing_dialog_open || open_dialogs > 0);
}

}  // namespace pellux::host::session
