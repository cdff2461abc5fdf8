/*
 * Works out the next bitrate of a stream from its round trips and skipped frames.
 * record_rtt_sample maintains the sample window, smallest_rtt_ms finds its minimum, and
 * adapt_bitrate weighs the latest round trip against that minimum to cut, grow or hold. Nothing is
 * remembered here: the caller must carry the good-round count and the last delay cut from one
 * result into the next input.
 */
#include "session/adaptation.h"

#include <algorithm>
#include <limits>

namespace pellux::host::session {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// trunc(value × percent / 100) without rounding error, saturating at the int64 range (the
// client chooses the bitrate, so any value can arrive). percent is positive.
std::int64_t percent_of(std::int64_t value, std::int64_t percent) {
  // value = 100 q + r with r of value's sign; q × p and trunc(r × p / 100) share that sign,
  // so their sum is the truncated product.
  const std::int64_t q = value / 100;
  const std::int64_t r = value % 100;
  // Dividing the limit tests for overflow without causing it, since signed overflow is undefined.
  if (q > kMax / percent) return kMax;
  if (q < kMin / percent) return kMin;
  const std::int64_t whole = q * percent;
  // r lies within −99 to 99, so this product stays small. For 3010 at 115: 30 × 115 = 3450, plus
  // trunc(11.5) = 11, gives 3461.
  const std::int64_t rest = r * percent / 100;
  if (rest > 0 && whole > kMax - rest) return kMax;
  if (rest < 0 && whole < kMin - rest) return kMin;
  return whole + rest;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

}  // namespace

std::int64_t cut_bitrate(std::int64_t target_kbps, std::int64_t ceiling_kbps, std::int64_t percent) {
  const std::int64_t a = std::max<std::int64_t>(1, std::min(target_kbps, ceiling_kbps));
  // At 75 %, 600 would give 450 and is held at 500, while 400 stays at 400 because the floor drops
  // to the starting value.
  return std::max(percent_of(a, percent), std::min(a, kCutFloorKbps));
}

std::int64_t grown_bitrate(std::int64_t target_kbps, std::int64_t ceiling_kbps) {
  return std::min(ceiling_kbps,
                  saturating_add(percent_of(target_kbps, kGrowthPercent), kGrowthStepKbps));
}

double queue_delay_ms(std::optional<double> latest_rtt_ms, std::optional<double> smallest_rtt_ms) {
  // A missing measurement thus counts as no delay, and adapt_bitrate treats the round as good.
  if (!latest_rtt_ms || !smallest_rtt_ms) return 0;
  return *latest_rtt_ms - *smallest_rtt_ms;
}

std::optional<double> smallest_rtt_ms(const std::deque<RttSample>& samples) {
  if (samples.empty()) return std::nullopt;
  return std::min_element(samples.begin(), samples.end(),
                          [](const RttSample& a, const RttSample& b) { return a.rtt_ms < b.rtt_ms; })
      ->rtt_ms;
}

void record_rtt_sample(std::deque<RttSample>& samples, SteadyClock::time_point now, double rtt_ms) {
  // The new sample has age 0, so the loop below stops at it and never empties the deque.
  samples.push_back(RttSample{now, rtt_ms});
  // Samples arrive in receive order on the session thread, so the old ones are in front.
  while (!samples.empty() && now - samples.front().received >= kRttSampleWindow) {
    samples.pop_front();
  }
}

AdaptationResult adapt_bitrate(const AdaptationInput& in) {
  AdaptationResult out{std::nullopt, in.good_rounds, in.last_delay_cut};
  const auto changed = [&](std::int64_t target) -> std::optional<std::int64_t> {
    if (target == in.target_kbps) return std::nullopt;
    return target;
  };
  const double delay = queue_delay_ms(in.latest_rtt_ms, in.smallest_rtt_ms);

  // A smallest round trip of 100 ms gives a limit of 60 ms; one of 50 ms gives 30, raised to 40.
  const double delay_limit =
      std::max(kDelayCutShareOfSmallest * in.smallest_rtt_ms.value_or(0), kDelayCutMinimumMs);
  const bool spaced = !in.last_delay_cut || in.now - *in.last_delay_cut > kDelayCutSpacing;
  // A high delay too soon after the last cut falls through: skipped frames may still cut, and
  // otherwise the good rounds are reset.
  if (in.latest_rtt_ms && delay > delay_limit && spaced) {
    out.new_target_kbps = changed(cut_bitrate(in.target_kbps, in.ceiling_kbps, kDelayCutPercent));
    out.good_rounds = 0;
    out.last_delay_cut = in.now;
    return out;
  }

  // Integer division: with 60 frames encoded, the seventh skipped one triggers the cut.
  // last_delay_cut stays as it was, so this cut does not hold back a delay cut.
  if (in.skipped > std::max(kSkipCutMinimum, in.encoded / 10)) {
    out.new_target_kbps = changed(cut_bitrate(in.target_kbps, in.ceiling_kbps, kSkipCutPercent));
    out.good_rounds = 0;
    return out;
  }

  if (delay < kGoodRoundDelayMs) {
    // Stops at the maximum, because wrapping to 0 would interrupt growth.
    out.good_rounds = in.good_rounds == std::numeric_limits<std::uint32_t>::max() ? in.good_rounds
                                                                                  : in.good_rounds + 1;
    // Growth does not reset the count, so each further good round grows again until the ceiling.
    if (out.good_rounds > kGoodRoundsBeforeGrowth && in.target_kbps < in.ceiling_kbps) {
      out.new_target_kbps = changed(grown_bitrate(in.target_kbps, in.ceiling_kbps));
    }
    return out;
  }

  // Reached with a delay of 25 ms or more that caused no cut.
  out.good_rounds = 0;
  return out;
}

std::int64_t initial_target_kbps(const proto::StreamConfig& config) {
  if (config.start_bitrate_kbps && *config.start_bitrate_kbps <= config.bitrate_kbps) {
    return *config.start_bitrate_kbps;
  }
  return config.bitrate_kbps;
}

std::uint64_t stream_kbps(std::int64_t target_kbps) {
  return target_kbps < 0 ? 0 : static_cast<std::uint64_t>(target_kbps);
}

}  // namespace pellux::host::session
