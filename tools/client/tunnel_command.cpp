// pellux-client tunnel: asks the host for a WireGuard tunnel (VpnSignal "request", kind 55)
// for the WireGuard key given with --wg-key, checks the signed offer against the host key
// the handshake verified, prints what a WireGuard peer needs, sends the --candidate
// endpoints, and keeps the session (and so the tunnel) open until its standard input ends;
// then it sends "stop". While it holds the tunnel, lines on standard input act in the same
// session: "candidate ADDRESS:PORT [REQUEST-ID]" sends one more candidate (under another
// request ID when one is given), "request" asks for a further tunnel and prints the reply.
#include <iostream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "command_support.h"
#include "common/encoding.h"
#include "connection.h"
#include "crypto/crypto.h"
#include "msg/codec.h"
#include "session_commands.h"
#include "tunnel_offer.h"
#include "uuid.h"

namespace pellux::client {

// The host may take 8 s to start its side.
inline constexpr std::chrono::milliseconds kTunnelReplyWait{15'000};

namespace {

std::string endpoint_text(const std::string& address, std::uint16_t port) {
  return address.find(':') == std::string::npos ? fmt::format("{}:{}", address, port)
                                                : fmt::format("[{}]:{}", address, port);
}

void send_candidate(Connection& connection, const Endpoint& endpoint, const std::string& request_id,
                    std::ostream& out) {
  proto::VpnSignal candidate;
  candidate.action = "candidate";
  candidate.request_id = request_id;
  candidate.endpoint_address = endpoint.host;
  candidate.endpoint_port = endpoint.port;
  connection.send(proto::MessageKind::Vpn, proto::to_bytes(proto::to_json(candidate)));
  out << fmt::format("candidate: {}\n", endpoint_text(endpoint.host, endpoint.port));
  out.flush();
}

// A tunnel request with a fresh request ID and challenge for the device's WireGuard key;
// the challenge comes back inside the host's signed offer.
struct TunnelRequest {
  proto::VpnSignal signal;
  proto::ByteArray<32> challenge{};
};

TunnelRequest new_tunnel_request(const std::string& wg_key) {
  TunnelRequest out;
  proto::crypto::random_bytes(out.challenge);
  out.signal.action = "request";
  out.signal.request_id = new_uuid_v4();
  out.signal.challenge = proto::base64_encode(out.challenge);
  out.signal.wire_guard_public_key = wg_key;
  return out;
}

// A further request in the session that holds a tunnel: the host keeps one tunnel per
// session, so this shows its answer ("failed (vpn_unavailable)", or "none" when it sends
// nothing within the wait).
void send_further_request(Connection& connection, const CommandLine& line, std::ostream& out) {
  const TunnelRequest fresh = new_tunnel_request(line.wg_key);
  const proto::VpnSignal& request = fresh.signal;
  connection.send(proto::MessageKind::Vpn, proto::to_bytes(proto::to_json(request)));
  auto reply = connection.poll_for(proto::MessageKind::Vpn, wait_of(line, kTunnelReplyWait));
  std::string answer = "none";
  if (!reply) {
    answer = reply.error();
  } else if (*reply) {
    auto signal = proto::parse<proto::VpnSignal>((*reply)->payload);
    answer = !signal                      ? "not readable"
             : signal->action == "failed" ? fmt::format("failed ({})", signal->code.value_or("no code"))
                                          : signal->action;
  }
  out << "request: " << answer << "\n";
  out.flush();
}

}  // namespace

std::expected<void, std::string> run_tunnel(const CommandLine& line, std::ostream& out, std::ostream& err) {
  if (line.wg_key.empty()) return std::unexpected("`tunnel` needs --wg-key KEY");
  auto session = open_authorized(line, err);
  if (!session) return std::unexpected(session.error());
  const TunnelRequest fresh = new_tunnel_request(line.wg_key);
  const proto::VpnSignal& request = fresh.signal;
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
                                request.request_id, fresh.challenge, now);
  if (!offer) return std::unexpected(offer.error());

  out << fmt::format("tunnel-public-key: {}\n", offer->wireguard_key)
      << fmt::format("tunnel-endpoint: {}\n", endpoint_text(offer->endpoint_address, offer->endpoint_port))
      << fmt::format("tunnel-address: {}\n", offer->tunnel_address)
      << "client-address: 100.127.0.2\n"
      << fmt::format("host-port: 47800\n")
      << fmt::format("expires-at: {}\n", offer->expires_at);
  out.flush();
  for (const Endpoint& candidate : line.candidates) send_candidate(*session->connection, candidate, request.request_id, out);

  // The tunnel lives as long as this session: until standard input ends.
  std::string input;
  while (std::getline(std::cin, input)) {
    std::istringstream words(input);
    std::string word, value, request_id;
    words >> word >> value >> request_id;
    if (word.empty()) continue;
    if (word == "request" && value.empty()) {
      send_further_request(*session->connection, line, out);
    } else if (word == "candidate" && !value.empty()) {
      auto candidate = parse_tunnel_candidate(value);
      if (!candidate) {
        err << candidate.error() << "\n";
        continue;
      }
      send_candidate(*session->connection, *candidate, request_id.empty() ? request.request_id : request_id, out);
    } else {
      err << fmt::format("unknown tunnel line `{}` (candidate ADDRESS:PORT [REQUEST-ID], or request)\n", input);
    }
  }
  proto::VpnSignal stop;
  stop.action = "stop";
  stop.request_id = request.request_id;
  session->connection->send(proto::MessageKind::Vpn, proto::to_bytes(proto::to_json(stop)));
  if (auto flushed = session->connection->flush(); !flushed) return std::unexpected(flushed.error());
  return {};
}

}  // namespace pellux::client
