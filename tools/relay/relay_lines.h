// pellux-relay's line rules: the first line of every connection, the host's registration and
// proof, and the error lines. Pure; no I/O. (docs/relay.md and docs/protocol.md describe the
// lines for operators and client writers.)
//
// Every connection starts with one JSON object on one line (at most kMaxLine bytes):
//   {"id":"dddd dddd dddd","key":<Base64 of 32 bytes>,"role":"host","v":2}   control
//   {"role":"host-data","session":<id from "incoming">}                       data
//   {"host":"dddd dddd dddd","role":"client","v":1}                          client
//   {"role":"status"}                                    counters (loopback only)
// Every refusal is one line {"error":CODE,"ok":false,"type":"error"} followed by the close:
// a host's control reader sees "type", a data connection and a client see "ok".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/bytes.h"
#include "crypto/crypto.h"

namespace pellux::relay {

inline constexpr std::size_t kMaxLine = 4096;
inline constexpr std::size_t kNonceSize = 32;

// The refusal codes, as docs/relay.md lists them.
namespace code {
inline constexpr std::string_view kBadRequest = "bad_request";
inline constexpr std::string_view kLineTooLong = "line_too_long";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kBadKey = "bad_key";
inline constexpr std::string_view kIdMismatch = "id_mismatch";
inline constexpr std::string_view kBadProof = "bad_proof";
inline constexpr std::string_view kIdTaken = "id_taken";
inline constexpr std::string_view kUnexpected = "unexpected";
inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kHostOffline = "host_offline";
inline constexpr std::string_view kHostTimeout = "host_timeout";
inline constexpr std::string_view kUnknownSession = "unknown_session";
inline constexpr std::string_view kReplaced = "replaced";
inline constexpr std::string_view kForbidden = "forbidden";
}  // namespace code

struct HostRegistration {
  std::string host_id;  // "dddd dddd dddd", the form the key gives
  proto::crypto::PublicKey key{};
  std::string key_text;  // as received (44 characters)
};
struct HostData {
  std::string session;
};
struct ClientRequest {
  std::string host_id;  // normalised to "dddd dddd dddd"
};
struct StatusRequest {};
using FirstLine = std::variant<HostRegistration, HostData, ClientRequest, StatusRequest>;

// The error is a refusal code: bad_request, bad_key or id_mismatch (a key whose host ID is
// not `id`: someone naming another host's ID).
std::expected<FirstLine, std::string_view> parse_first_line(std::string_view line);

// "123456789012", "1234 5678 9012" or "1234-5678-9012" → "1234 5678 9012"; nothing else.
std::optional<std::string> normalise_host_id(std::string_view text);

// The challenge line with this nonce: {"nonce":<Base64>,"type":"challenge"}.
std::string challenge_line(proto::ByteView nonce);

// Whether `line` is a proof line whose signature proves `nonce` for `key`. The error is a
// refusal code: bad_request (not a proof line), bad_proof (a signature that does not verify,
// whatever its cause: a wrong key, another nonce, a replay).
std::expected<void, std::string_view> check_proof(std::string_view line, const proto::crypto::PublicKey& key,
                                                  proto::ByteView nonce);

// {"error":CODE,"ok":false,"type":"error"}\n
std::string error_line(std::string_view code);
// {"error":"redirect","ok":false,"relay":ADDRESS,"type":"error"}\n
std::string redirect_line(std::string_view relay);
// {"ok":true}\n
std::string ok_line();
// {"type":"ping"}\n, {"type":"registered","verified":true}\n, {"session":S,"type":"incoming"}\n
std::string ping_line();
std::string registered_line();
std::string incoming_line(std::string_view session);

// The type of a control line after registration ("pong", "proof", …), or nothing when the
// line is no JSON object with a string `type`.
std::optional<std::string> line_type(std::string_view line);

}  // namespace pellux::relay
