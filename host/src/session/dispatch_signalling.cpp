#include "session/dispatch_signalling.h"

#include <string>
#include <utility>

#include "msg/codec.h"

namespace pellux::host::session {

Signalling::Signalling(proto::FrameSender sender) : sender_(std::move(sender)) {}

void Signalling::on_signal(proto::ByteView /*payload*/) {
  // No direct peer is started yet; the client falls back to its ordinary connection.
}

void Signalling::on_vpn_signal(proto::ByteView payload) {
  auto signal = proto::parse<proto::VpnSignal>(payload);
  if (!signal || signal->action != "request") return;
  proto::VpnSignal failed;
  failed.action = "failed";
  failed.request_id = std::move(signal->request_id);
  failed.code = std::string(kVpnUnavailableCode);
  sender_.send(proto::MessageKind::Vpn, proto::to_bytes(proto::to_json(failed)));
}

}  // namespace pellux::host::session
