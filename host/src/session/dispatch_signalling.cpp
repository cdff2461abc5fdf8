#include "session/dispatch_signalling.h"

#include <string>
#include <utility>

#include "msg/codec.h"

namespace pellux::host::session {

Signalling::Signalling(proto::FrameSender sender, vpn::VpnContext vpn)
    : sender_(std::move(sender)), vpn_(std::move(vpn)) {}

void Signalling::on_signal(proto::ByteView /*payload*/) {
  // No direct peer is started yet; the client falls back to its ordinary connection.
}

void Signalling::stop_helpers() { vpn_.stop(); }

void Signalling::on_vpn_signal(proto::ByteView payload) { vpn_.on_signal(payload); }

}  // namespace pellux::host::session
