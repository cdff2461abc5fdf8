// The road to a host through a relay (pellux-relay, docs/protocol.md "Reaching a host
// through a relay"): connect to the relay, name the host ID in one line, read the relay's
// one-line answer, and then speak the ordinary protocol on the same socket; the relay copies
// the bytes to the host's data connection and never sees the session's contents.
//
//   → {"host":"dddd dddd dddd","role":"client","v":1}
//   ← {"ok":true}                                      the host is there: the handshake follows
//   ← {"error":"redirect","ok":false,"relay":"H:P",…}  another relay holds the host: ask it
//   ← {"error":CODE,"ok":false,"type":"error"}         refused (host_offline, host_timeout, busy, …)
//
// Up to kMaxRedirects redirects are followed; the answer line is bounded at 4096 bytes and
// read a byte at a time, so nothing of the host's handshake behind it leaves the socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "endpoint.h"
#include "frame/socket.h"

namespace pellux::client {

inline constexpr std::uint16_t kRelayPort = 47900;
inline constexpr int kMaxRedirects = 3;
inline constexpr std::size_t kMaxRelayAnswer = 4096;

// HOST[:PORT] of a relay; the port defaults to 47900.
std::expected<Endpoint, std::string> parse_relay_endpoint(std::string_view text);

// "1234 5678 9012", "123456789012" or with "-": the host ID in its usual form; error
// "--host-id must be twelve digits (e.g. 1234 5678 9012)".
std::expected<std::string, std::string> parse_host_id(std::string_view text);

// A connected socket to the host: directly to endpoint.host:port, or, when
// endpoint.relay_host_id is set, through the relay at endpoint.host:port. Errors: "cannot
// connect to HOST:PORT: …", "relay HOST:PORT refused: host_offline", "relay HOST:PORT sent
// more than 3 redirects", "relay HOST:PORT: no answer within 10 s".
std::expected<proto::Socket, std::string> open_road(const Endpoint& endpoint, std::chrono::milliseconds connect_timeout,
                                                    std::chrono::milliseconds answer_timeout);

}  // namespace pellux::client
