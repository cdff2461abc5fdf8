// Pairing (kind 3): a device that is not yet trusted asks to be allowed. The PC's user
// compares the six digits of the handshake on both screens and decides in the consent
// dialog, which runs on the session's consent thread "vc-consent" while the loop reads on.
//
// A request, in this order (each refusal is a StatusReply, kind 4):
//   1. log "pair request received (authorized={})";
//   2. the session is already authorized: nothing more;
//   3. the connection came directly from the internet: "lan_only" with its untranslated text;
//   4. a request of this session is already pending: ignored;
//   5. the request does not parse: "Pairing failed", no code;
//   6. pairing_enabled off: "not_accepting";
//   7. remote help runs (an authorized live session of a time-limited client): "support_active";
//   8. the host-wide pairing flag is set: "pairing_busy";
//   9. the host-wide rate window holds 3 attempts of the last 120 s: "rate_limited", and the
//      attempt is not recorded; otherwise it is;
//  10. the pairing flag is set atomically; if another session won the race: "pairing_busy";
//  11. the cleaned name and the model are stored, pairing pending set; grantMinutes, when
//      present, clamped to 5..1440 minutes, becomes the requested number of seconds;
//  12. the consent thread starts; if it cannot, the flag and pending are cleared: "pairing_busy".
// The consent thread: the platform's pairing_consent (blocks until the user answers), then
// the flag is cleared, and
//   declined: "refused"; after kRefusalDeliveryWait the connection is shut down;
//   allowed:  the device is stored (SettingsStore::add_device, replacing an entry with the
//             same client ID; someone else's device gets expires_at = now + the granted
//             seconds), the session becomes authorized (time-limited for someone else's
//             device) and its entry in the live-session list is marked; StatusReply ok
//             true, the authorized HostHello, and the log line "paired with {}".
//
// Threads and locks: on_request runs on the session loop's thread. The settings lock, the
// live-session list's lock, the rate window's lock and the session lock are each taken
// alone. Lifetime: one Pairing per session; its destruction waits for a consent thread that
// still runs, that is for the user's answer (each question times out after 120 s).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "frame/frame_sender.h"
#include "frame/socket.h"
#include "msg/records.h"
#include "session/host_state.h"
#include "session/session_shared.h"

namespace pellux::host::session {

inline constexpr std::chrono::seconds kPairingRateWindow{120};
inline constexpr std::size_t kMaxPairingAttempts = 3;
inline constexpr std::uint32_t kMinGrantMinutes = 5;
inline constexpr std::uint32_t kMaxGrantMinutes = 1440;
// How long a refused device has to receive its "refused" before the connection closes.
inline constexpr std::chrono::milliseconds kRefusalDeliveryWait{500};

// Sent as it is in every language: the message has no row in the localisation table.
inline constexpr const char* kLanOnlyMessage =
    "第一次配對請在同一個網路、透過 Tailscale 或中繼進行；網際網路直連只給已配對的裝置使用";

enum class PairingOutcome {
  Ignore,         // already authorized, or a request of this session is pending
  LanOnly,        // "lan_only"
  Failed,         // "Pairing failed", no code
  NotAccepting,   // "not_accepting"
  SupportActive,  // "support_active"
  Busy,           // "pairing_busy"
  RateLimited,    // "rate_limited"
  Refused,        // "refused"
  Proceed,        // on to the rate window and the dialog
};

// What steps 2 to 8 look at, gathered without side effects.
struct PairingFacts {
  bool authorized = false;
  bool is_internet = false;
  bool pending = false;
  bool parsed = false;
  bool pairing_enabled = false;
  bool remote_help_active = false;
  bool pairing_in_progress = false;
};

// Pure. The outcome of steps 2 to 8: the first condition that holds, in their order, or
// Proceed.
PairingOutcome pairing_gate(const PairingFacts& facts);

// The StatusReply of a refusal outcome (code and localised message; lan_only untranslated).
proto::StatusReply refusal_reply(PairingOutcome outcome);

// Pure. The rate window: drops the attempts kPairingRateWindow old or older; when
// kMaxPairingAttempts remain, returns false and records nothing; otherwise records `now`
// and returns true. The caller holds the window's lock.
bool admit_pairing_attempt(std::vector<SteadyClock::time_point>& attempts, SteadyClock::time_point now);

// Pure. grantMinutes clamped to kMinGrantMinutes..kMaxGrantMinutes, in seconds; nothing
// when the client asked for no limit.
std::optional<std::uint32_t> requested_grant_seconds(std::optional<std::uint32_t> grant_minutes);

// Whether remote help runs: some authorized live session belongs to a time-limited client.
// The client IDs are taken under the list's lock, the store is asked after releasing it.
bool remote_help_active(HostState& state);

class Pairing {
 public:
  struct Session {
    std::shared_ptr<HostState> state;
    std::shared_ptr<SessionShared> shared;
    std::string client_id;
    std::uint64_t number = 0;  // the session's entry in the live-session list
    std::string sas;           // the six digits of the handshake, "ddd ddd"
    bool is_internet = false;
    proto::FrameSender sender;
  };

  // `shutdown_handle` is a duplicate of the connection's socket, for ending a refused
  // connection from the consent thread.
  Pairing(Session session, proto::Socket shutdown_handle);
  ~Pairing();
  Pairing(const Pairing&) = delete;
  Pairing& operator=(const Pairing&) = delete;

  void on_request(proto::ByteView payload);

 private:
  void reply(PairingOutcome outcome);

  Session session_;
  proto::Socket shutdown_;  // used by the consent thread only while it runs
  std::thread consent_;
};

}  // namespace pellux::host::session
