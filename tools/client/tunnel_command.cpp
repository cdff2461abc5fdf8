// pellux-client tunnel: asks the host for a WireGuard tunnel (VpnSignal "request", kind 55)
// for the WireGuard key given with --wg-key, checks the signed offer against the host key
// the handshake verified, prints what a WireGuard peer needs, and keeps the session (and so
// the tunnel) open until its standard input ends; then it sends "stop".
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "command_support.h"
#include "common/encoding.h"
#include "crypto/crypto.h"
#include "msg/codec.h"
#include "session_commands.h"
#include "tunnel_offer.h"
#include "uuid.h"

namespace pellux::client {

// The host may take 8 s to start its side.
inline constexpr std::chrono::milliseconds kTunnelReplyWait{15'000};

std::expected<void, std::string> run_tunnel(const CommandLine& line, std::ostream& out, std::ostream& err) {
  if (line.wg_key.empty()) return std::unexpected("`tunnel` needs --wg-key KEY");
  auto session = open_authorized(line, err);
  if (!session) return std::unexpected(session.error());
  proto::ByteArray<32> challenge{};
  proto::crypto::random_bytes(challenge);
  proto::VpnSignal request;
  request.action = "request";
  request.request_id = new_uuid_v4();
  request.challenge = proto::base64_encode(challenge);
  request.wire_guard_public_key = line.wg_key;
  session->connection->send(proto::MessageKind::Vpn, proto::to_bytes(proto::to_json(request)));

  auto reply = session->connection->wait_for(proto::MessageKind::Vpn, wait_of(line, kTunnelReplyWait));
  if (!reply) return std::unexpected(reply.error());
  auto signal = proto::parse<proto::VpnSignal>(reply->payload);
  if (!signal) return std::unexpected("the host's tunnel reply is not readable");
  if (signal->action == "failed") {
    return std::unexpected(fmt::format("the host could not start a tunnel ({})", signal->code.value_or("no code")));
  }
  const auto text = proto::base64_decode(signal->signed_offer.value_or(""));
  if (signal->action != "offer" || !text) return std::unexpected("the host's tunnel reply is not readable");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto offer = verify_vpn_offer(session->connection->host_key(),
                                std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
                                request.request_id, challenge, now);
  if (!offer) return std::unexpected(offer.error());

  out << fmt::format("tunnel-public-key: {}\n", offer->wireguard_key)
      << fmt::format("tunnel-endpoint: {}\n", offer->endpoint_address.find(':') == std::string::npos
                                                  ? fmt::format("{}:{}", offer->endpoint_address, offer->endpoint_port)
                                                  : fmt::format("[{}]:{}", offer->endpoint_address, offer->endpoint_port))
      << fmt::format("tunnel-address: {}\n", offer->tunnel_address)
      << "client-address: 100.127.0.2\n"
      << fmt::format("host-port: 47800\n")
      << fmt::format("expires-at: {}\n", offer->expires_at);
  out.flush();

  // The tunnel lives as long as this session: until standard input ends.
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  proto::VpnSignal stop;
  stop.action = "stop";
  stop.request_id = request.request_id;
  session->connection->send(proto::MessageKind::Vpn, proto::to_bytes(proto::to_json(stop)));
  if (auto flushed = session->connection->flush(); !flushed) return std::unexpected(flushed.error());
  return {};
}

}  // namespace pellux::client
