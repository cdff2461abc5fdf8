// The relay client's pure rules: the relay list, the order of a round's relays, the control
// lines both ways, the bounded line reader, the backoff between rounds and the bound on
// announced sessions. No I/O; times are passed in.
//
// Relay list (relay_address, or VELOCANE_RELAY for the run): trimmed; "off" in any letter case
// means no relay; empty means the deployment's default relay list (the `default_relay`
// setting, itself empty unless a deployment names one: then there is no relay either).
// Otherwise the text is split at every ",", " " and ";", pieces are trimmed, empty pieces
// dropped, and a piece without ":" gets ":47900". A bracketed IPv6 literal needs its port.
//
// Control lines are JSON objects, one per line ended by "\n". The host writes its members in
// ascending byte order of their names (nlohmann::json's object order).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "crypto/crypto.h"

namespace pellux::host::relay {

inline constexpr std::uint16_t kRelayPort = 47900;
// The longest control line the host reads. The relay's lines are a few dozen bytes (the
// longest, a challenge, about 70); a relay that sends more is broken or hostile, and the
// host's memory must not follow it.
inline constexpr std::size_t kMaxControlLine = 4096;
inline constexpr std::chrono::seconds kBackoffFirst{1};
inline constexpr std::chrono::seconds kBackoffMax{30};
// A control connection that stayed up longer than this starts the backoff over.
inline constexpr std::chrono::seconds kBackoffResetAfter{30};
// Announced sessions the host starts within any one second; the rest are ignored. The host
// serves 16 relayed sessions at once, so a relay announcing faster than this is only
// making the host spawn threads that give up at once.
inline constexpr std::size_t kMaxIncomingPerSecond = 8;

struct RelayList {
  bool off = false;                 // "off": no relay at all
  std::vector<std::string> relays;  // "host:port" texts in their configured order
  bool operator==(const RelayList&) const = default;
};

RelayList parse_relay_list(std::string_view relay_address, std::string_view default_relay);

// One relay's probe: the connect time, or nothing when resolving or connecting failed.
// `started` is false when the probe thread could not be started: the relay is left out of
// this round.
struct ProbeResult {
  std::string relay;
  bool started = true;
  std::optional<std::chrono::nanoseconds> connect_time;
};

// Fastest first; failed probes count as the longest time and keep their configured order
// (a stable sort); relays whose probe never started are dropped.
std::vector<std::string> order_relays(const std::vector<ProbeResult>& probes);

// {"id":…,"key":…,"role":"host","v":2} and "\n".
std::string registration_line(std::string_view host_id, const proto::crypto::PublicKey& key);
// {"sig":<relay proof over the nonce>,"type":"proof"} and "\n" (handshake/host_signing.h).
std::string proof_line(const proto::crypto::Ed25519Key& key, proto::ByteView nonce);
inline constexpr std::string_view kPongLine = "{\"type\":\"pong\"}\n";
static_assert(kPongLine.size() == 16);

// What one relay line asks of the host.
struct Challenge {
  proto::Bytes nonce;
};
struct Registered {
  std::string verified;  // the JSON text of `verified`: true, false, or null when absent
};
struct Ping {};
struct Incoming {
  std::string session;
};
struct Refused {
  std::string error;  // the JSON text of `error` (a string in double quotes)
};
struct Ignored {};
using ControlMessage = std::variant<Challenge, Registered, Ping, Incoming, Refused, Ignored>;

// A line that is not JSON gives "protocol: {}" with the parser's text. Unknown types, a
// challenge whose nonce is missing or not Base64 and an incoming without a string session
// are Ignored.
std::expected<ControlMessage, std::string> parse_control_line(std::string_view line);

// Cuts received bytes into lines of at most kMaxControlLine bytes (the "\n" not counted).
class LineReader {
 public:
  explicit LineReader(std::size_t max_line = kMaxControlLine) : max_line_(max_line) {}
  // Adds received bytes. Error "relay line too long" as soon as the current line passes the
  // limit, with or without its end received; nothing more is buffered then.
  std::expected<void, std::string> feed(std::string_view bytes);
  // The next complete line without its "\n", if one is buffered.
  std::optional<std::string> next();

 private:
  std::size_t max_line_;
  std::deque<std::string> lines_;
  std::string partial_;
};

// The wait before the next round: 1, 2, 4, 8, 16, 30, 30 … seconds.
class Backoff {
 public:
  // The wait to sleep now; the following one doubles, up to 30 s.
  std::chrono::seconds next();
  void reset() { current_ = kBackoffFirst; }
  std::chrono::seconds current() const { return current_; }

 private:
  std::chrono::seconds current_ = kBackoffFirst;
};

// Admits at most `per_second` announcements within any window of one second.
class IncomingLimiter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit IncomingLimiter(std::size_t per_second = kMaxIncomingPerSecond) : per_second_(per_second) {}
  bool admit(TimePoint now);

 private:
  std::size_t per_second_;
  std::deque<TimePoint> recent_;
};

}  // namespace pellux::host::relay
