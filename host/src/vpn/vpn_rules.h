// The rules of VPN supervision, free of I/O: the session's LAN address, the checks of a
// tunnel request, the lines exchanged with pellux-session-peer and the replies to the client.
//
// The client asks for a tunnel with a VpnSignal "request" (kind 55); the host starts one
// session peer, hands it the client's WireGuard key, reads its one response line and answers
// with an offer signed by the host key. Every reply and every line the host writes is compact
// JSON with its members in ascending byte order of their names.
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "msg/records.h"
#include "net/ip_address.h"

namespace pellux::host::vpn {

// The session peer's file name beside the host's own executable: "pellux-session-peer.exe"
// on Windows, "pellux-session-peer" on Linux (helper_name_win.cpp, helper_name_posix.cpp).
std::string_view helper_file_name();
inline constexpr std::string_view kUnavailableCode = "vpn_unavailable";
inline constexpr std::string_view kActionRequest = "request";
inline constexpr std::string_view kActionCandidate = "candidate";
inline constexpr std::string_view kActionStop = "stop";
// The session peer's one response line may take this long (key generation, discovery).
inline constexpr std::chrono::milliseconds kReadyWait{8000};
// The longest response line, without its "\n".
inline constexpr std::size_t kMaxHelperLine = 4097;
// How long a signed offer stays valid.
inline constexpr std::int64_t kOfferLifetime = 120;
inline constexpr std::size_t kRequestIdLength = 36;

// The host's address on the client's network: the local address of the session's own
// connection when the client came from a Local, non-loopback address; nothing for relayed,
// loopback-bridged (tunnelled, direct-peer) and internet connections. Texts as the socket
// reports them (a zone suffix allowed).
std::optional<net::IpAddress> session_lan_address(std::string_view peer_text, std::string_view local_text);

// Request IDs compared with ASCII letters folded.
bool same_request(std::string_view a, std::string_view b);

// The decoded members of a "request". Errors: "challenge", "key", "invalid request".
struct DecodedRequest {
  proto::Bytes challenge;
  proto::Bytes wireguard_key;
};
std::expected<DecodedRequest, std::string> decode_request(const proto::VpnSignal& request);

// The first line for the session peer, without "\n".
std::string helper_request_line(const DecodedRequest& request, std::string_view request_id);

// The session peer's response line. Errors: "helper response" (not the record),
// "request mismatch", "helper key".
struct HelperResponse {
  proto::Bytes public_key;
  std::uint16_t port = 0;
  std::optional<std::string> endpoint;
};
std::expected<HelperResponse, std::string> parse_helper_response(std::string_view line, std::string_view request_id);

struct Endpoint {
  net::IpAddress address;
  std::uint16_t port = 0;
};
// "address:port" or "[address]:port" (no zone, port 1..65535).
std::optional<Endpoint> parse_endpoint(std::string_view text);

// The endpoint to offer: the LAN address with the session peer's port when there is one,
// otherwise the public endpoint it discovered. Errors: "endpoint unavailable",
// "endpoint invalid".
std::expected<Endpoint, std::string> offer_endpoint(const std::optional<net::IpAddress>& lan_address,
                                                    const HelperResponse& response);

// The line that hands a client's candidate to the running session peer, without "\n", under
// the running request ID (also when the candidate wrote it in other letter case), or the
// refusal: "session mismatch" (another request ID) or "candidate" (no IP address without a
// zone, or no port).
std::expected<std::string, std::string> candidate_line(const proto::VpnSignal& candidate,
                                                       std::string_view running_request_id);

// The two replies to the client.
std::string offer_reply(std::string_view request_id, std::string_view signed_offer);
std::string failure_reply(std::string_view request_id);

}  // namespace pellux::host::vpn
