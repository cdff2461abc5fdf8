// Bitrate adaptation of a running stream, and the round-trip bookkeeping it reads.
//
// The stream thread runs adapt_bitrate once a second, when the session's stream is
// adaptive, with the encoder counters of the last second and the round trips the client
// reported (ClientStats, kind 53). Four rules, first match wins:
//   1. delay cut: the queue delay (latest − smallest round trip) is above
//      max(0.6 × smallest, 40 ms) and the last delay cut is more than 1.5 s old (or there
//      was none): cut to 75 %, reset the good rounds, remember the time;
//   2. skip cut: more frames skipped than max(2, encoded / 10): cut to 70 %, reset;
//   3. good round: queue delay under 25 ms: count it; from the third good round in a row
//      on, while the target is under the ceiling, grow to
//      min(ceiling, trunc(target × 1.15) + 500);
//   4. otherwise reset the good rounds.
// A cut never goes below 500 kbit/s unless the target already was lower (cut_bitrate).
//
// All scaling is done in exact integer arithmetic: in binary floating point 3000 × 1.15 is
// 3449.999…, which would truncate to 3449 instead of 3450.
//
// Threads: plain values and pure functions; the caller holds the session lock while it
// reads and writes the StreamState these work on.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "msg/records.h"
#include "session/session_shared.h"

namespace pellux::host::session {

// Round-trip samples are kept this long; one this old or older is dropped.
inline constexpr std::chrono::seconds kRttSampleWindow{30};
// A delay cut waits for the effect of the previous one to reach the round trips.
inline constexpr std::chrono::milliseconds kDelayCutSpacing{1500};
inline constexpr double kDelayCutShareOfSmallest = 0.6;
inline constexpr double kDelayCutMinimumMs = 40;
inline constexpr double kGoodRoundDelayMs = 25;
// Growth starts with the round after this many good rounds in a row.
inline constexpr std::uint32_t kGoodRoundsBeforeGrowth = 2;
inline constexpr std::int64_t kDelayCutPercent = 75;
inline constexpr std::int64_t kSkipCutPercent = 70;
inline constexpr std::int64_t kGrowthPercent = 115;
inline constexpr std::int64_t kGrowthStepKbps = 500;
inline constexpr std::int64_t kCutFloorKbps = 500;
// More skipped frames than this (or than a tenth of the encoded ones) cut the bitrate.
inline constexpr std::uint64_t kSkipCutMinimum = 2;

struct AdaptationInput {
  std::int64_t target_kbps = 0;
  std::int64_t ceiling_kbps = 0;
  std::optional<double> latest_rtt_ms;
  std::optional<double> smallest_rtt_ms;  // among the samples of the window
  std::uint64_t encoded = 0;              // frames encoded since the previous round
  std::uint64_t skipped = 0;              // frames skipped since the previous round
  SteadyClock::time_point now{};
  std::optional<SteadyClock::time_point> last_delay_cut;
  std::uint32_t good_rounds = 0;
};

struct AdaptationResult {
  // Set only when the target changed; the caller stores it and passes it to the stream.
  // A cut that leaves the target where it was is not passed on, because some encoders
  // are reopened on every bitrate change.
  std::optional<std::int64_t> new_target_kbps;
  std::uint32_t good_rounds = 0;
  std::optional<SteadyClock::time_point> last_delay_cut;
  bool operator==(const AdaptationResult&) const = default;
};

AdaptationResult adapt_bitrate(const AdaptationInput& in);

// a = max(1, min(target, ceiling)); max(trunc(a × percent / 100), min(a, 500)).
std::int64_t cut_bitrate(std::int64_t target_kbps, std::int64_t ceiling_kbps, std::int64_t percent);

// min(ceiling, trunc(target × 1.15) + 500).
std::int64_t grown_bitrate(std::int64_t target_kbps, std::int64_t ceiling_kbps);

// latest − smallest, or 0 when either is missing.
double queue_delay_ms(std::optional<double> latest_rtt_ms, std::optional<double> smallest_rtt_ms);

std::optional<double> smallest_rtt_ms(const std::deque<RttSample>& samples);

// Appends (now, rtt) and drops every sample received kRttSampleWindow or longer before now.
void record_rtt_sample(std::deque<RttSample>& samples, SteadyClock::time_point now, double rtt_ms);

// startBitrateKbps when present and not above bitrateKbps, else bitrateKbps.
std::int64_t initial_target_kbps(const proto::StreamConfig& config);

// A target as the stream takes it: a negative value (a client may send one) becomes 0
// rather than wrapping around to an enormous rate.
std::uint64_t stream_kbps(std::int64_t target_kbps);

}  // namespace pellux::host::session
