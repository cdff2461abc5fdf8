/*
 * Passes signalling payloads unread to the session's direct helpers or its VPN slot, and stops
 * both sides together.
 */
#include "session/dispatch_signalling.h"

#include <string>
#include <utility>

#include "msg/codec.h"
#include "os/user_paths.h"
#include "session/hello.h"

namespace pellux::host::session {

std::expected<std::filesystem::path, std::string> direct_peer_program() {
  auto exe = os::executable_path();
  if (!exe) return std::unexpected(std::string("helper path"));
  return exe->replace_filename(std::filesystem::path(std::string(direct_peer_file_name())));
}

// direct_ is built from the member sender_, since the parameter has already been moved from;
// sender_ must stay declared before it.
Signalling::Signalling(proto::FrameSender sender, std::uint16_t port, vpn::VpnContext vpn, std::string stun_server)
    : sender_(std::move(sender)),
      direct_(direct_peer_program(), port, sender_, std::move(stun_server)),
      vpn_(std::move(vpn)) {}

void Signalling::on_signal(proto::ByteView payload) { direct_.on_signal(payload); }

void Signalling::stop_helpers() {
  direct_.stop_all();
  vpn_.stop();
}

void Signalling::on_vpn_signal(proto::ByteView payload) { vpn_.on_signal(payload); }

}  // namespace pellux::host::session
