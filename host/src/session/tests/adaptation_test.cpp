/*
 * Pins down the bitrate arithmetic, the order of the adaptation rules and the round-trip window
 * with exact numbers. The calculations are tested first by themselves, then adapt_bitrate is run
 * both as a sequence of rounds and as single rounds from a fixed state. Time is passed in as a
 * value counted from kT0, so the limits of 1.5 s and 30 s are hit to the millisecond without
 * waiting. Most tests are tables, and their messages carry the inputs or the case name so that a
 * failure points to its row.
 */
#include "session/adaptation.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace pellux::host::session {
namespace {

using namespace std::chrono_literals;

// An hour past the clock's epoch, so the cases that subtract up to 1501 ms still give a time after
// it.
const SteadyClock::time_point kT0 = SteadyClock::time_point{} + 1h;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(CutBitrate, ScalesTheSmallerOfTargetAndCeilingWithAFloorOf500) {
  struct Case {
    std::int64_t target, ceiling, percent, expected;
  };
  // The base is the smaller of target and ceiling: 10000 under 6000 at 75 % gives 4500, not 7500.
  // The floor of 500 does not raise a target already below it, and zero or negative targets come
  // out as 1. The last row would overflow 64 bits if the rate were simply multiplied by 75 before
  // dividing by 100.
  const Case cases[] = {
      {8000, 8000, 75, 6000},
      {8000, 8000, 70, 5600},
      {1290, 8000, 70, 903},  // binary floating point would give 902
      {400, 8000, 75, 400},   // already under the floor: not cut further
      {600, 8000, 75, 500},   // 450 would be under the floor
      {10000, 6000, 75, 4500},  // above the ceiling: cut from the ceiling
      {0, 8000, 75, 1},
      {-50, 8000, 70, 1},
      {kMax, kMax, 75, 6917529027641081855},  // no overflow on a client's absurd rate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_bitrate(c.target, c.ceiling, c.percent), c.expected)
        << c.target << " under " << c.ceiling << " at " << c.percent << " %";
  }
}

TEST(GrownBitrate, IsExactAndStopsAtTheCeiling) {
  // Growth is 15 % plus 500: 3000 becomes 3450 and then 3950.
  EXPECT_EQ(grown_bitrate(3000, 8000), 3950) << "3000 × 1.15 is 3450, not 3449.999…";
  // The step alone would give 8903 + 500 = 9403, so the ceiling decides.
  EXPECT_EQ(grown_bitrate(7742, 8000), 8000);
  EXPECT_EQ(grown_bitrate(kMax - 1, kMax), kMax) << "saturates instead of overflowing";
}

// From the start bitrate of 3000 under a ceiling of 8000, with good rounds throughout: two
// rounds to wait, then ×1.15 + 500 per round up to the ceiling, where it stays.
TEST(AdaptBitrate, ClimbsFromTheThirdGoodRoundToTheCeiling) {
  // Fractions are dropped at each step: 3950 × 1.15 + 500 is 5042.5 and counts as 5042, which
  // leads to 6298 and then 7742. The next step would pass 8000 and is held there.
  const std::vector<std::int64_t> expected_targets = {3000, 3000, 3950, 5042,
                                                      6298, 7742, 8000, 8000};
  std::int64_t target = 3000;
  std::uint32_t good = 0;
  std::vector<std::int64_t> targets;
  for (std::size_t round = 0; round < expected_targets.size(); ++round) {
    AdaptationInput in;
    in.target_kbps = target;
    in.ceiling_kbps = 8000;
    in.latest_rtt_ms = 30;
    in.smallest_rtt_ms = 20;  // 10 ms of queue delay: a good round
    in.encoded = 60;
    in.now = kT0 + std::chrono::seconds(round);
    // The count from the previous round is fed back in, just as StreamTicker carries good_rounds_
    // from one round to the next.
    in.good_rounds = good;
    const AdaptationResult r = adapt_bitrate(in);
    if (r.new_target_kbps) {
      EXPECT_NE(*r.new_target_kbps, target) << "an unchanged target is not passed on";
      target = *r.new_target_kbps;
    }
    good = r.good_rounds;
    targets.push_back(target);
  }
  EXPECT_EQ(targets, expected_targets);
  // Rounds spent at the ceiling still count as good, so all eight are included.
  EXPECT_EQ(good, expected_targets.size());
}

// One round from a fixed state: target and ceiling 8000, 60 frames encoded, none skipped,
// one good round behind, no round trip and no earlier cut, unless a case says otherwise.
TEST(AdaptBitrate, AppliesTheFirstMatchingRule) {
  struct Case {
    std::string name;
    std::function<void(AdaptationInput&)> setup;
    // Listed as new target, good rounds, time of the last delay cut. An empty target means that
    // nothing is passed to the stream.
    AdaptationResult expected;
  };
  const auto rtt = [](double latest, double smallest) {
    // Captures by copy, because the returned function runs in the loop below, long after these
    // parameters are gone.
    return [=](AdaptationInput& in) {
      in.latest_rtt_ms = latest;
      in.smallest_rtt_ms = smallest;
    };
  };
  const auto skips = [](std::uint64_t encoded, std::uint64_t skipped) {
    return [=](AdaptationInput& in) {
      in.encoded = encoded;
      in.skipped = skipped;
    };
  };
  // A delay is the latest round trip minus the smallest, and the limit is the larger of 40 ms and
  // 0.6 × the smallest. With a smallest of 100 the limit is 60, so 159 (delay 59) passes and 161
  // (delay 61) cuts. Delays from 25 ms up to the limit change no bitrate but set the good rounds
  // back to 0.
  const std::vector<Case> cases = {
      {"a jump from 20 to 100 ms cuts to 75 %", rtt(100, 20), {6000, 0, kT0}},
      {"a delay of exactly 40 ms does not cut", rtt(60, 20), {std::nullopt, 0, std::nullopt}},
      {"just over 40 ms cuts", rtt(60.5, 20), {6000, 0, kT0}},
      {"the limit is 0.6 × the smallest when that is larger", rtt(159, 100),
       {std::nullopt, 0, std::nullopt}},
      {"over 0.6 × the smallest cuts", rtt(161, 100), {6000, 0, kT0}},
      {"no round trip yet is a good round", [](AdaptationInput&) {}, {std::nullopt, 2, std::nullopt}},
      {"a delay of 24 ms is a good round", rtt(44, 20), {std::nullopt, 2, std::nullopt}},
      {"25 ms resets the good rounds", rtt(45, 20), {std::nullopt, 0, std::nullopt}},
      {"a second jump within 1.5 s does not cut again",
       [&](AdaptationInput& in) {
         // The delay of 160 ms is far over the limit of 40, so only the spacing prevents the cut;
         // the earlier cut time must come back unchanged.
         rtt(180, 20)(in);
         in.last_delay_cut = kT0 - 1s;
       },
       {std::nullopt, 0, kT0 - 1s}},
      {"exactly 1.5 s after the last cut is still too soon",
       [&](AdaptationInput& in) {
         rtt(180, 20)(in);
         in.last_delay_cut = kT0 - 1500ms;
       },
       {std::nullopt, 0, kT0 - 1500ms}},
      {"more than 1.5 s after the last cut cuts again",
       [&](AdaptationInput& in) {
         // One millisecond beyond the spacing is enough, and the cut time moves to this round.
         rtt(180, 20)(in);
         in.last_delay_cut = kT0 - 1501ms;
       },
       {6000, 0, kT0}},
      {"a delay cut wins over a skip cut",
       [&](AdaptationInput& in) {
         // Both rules match here: 80 ms is over 40, and 20 skips are over a tenth of 30. The
         // result of 6000 is the 75 % delay cut; the skip cut would give 5600.
         rtt(100, 20)(in);
         skips(30, 20)(in);
       },
       {6000, 0, kT0}},
      {"a delay held back by the spacing lets the skip cut apply",
       [&](AdaptationInput& in) {
         // The skip cut takes 70 % of 8000 and leaves the delay cut's time alone, so it does not
         // extend the spacing.
         rtt(100, 20)(in);
         skips(30, 20)(in);
         in.last_delay_cut = kT0 - 1s;
       },
       {5600, 0, kT0 - 1s}},
      {"skipped above a tenth of the encoded cuts to 70 %", skips(30, 4), {5600, 0, std::nullopt}},
      {"skipped equal to a tenth does not", skips(30, 3), {std::nullopt, 2, std::nullopt}},
      {"at least 3 skipped are needed", skips(10, 2), {std::nullopt, 2, std::nullopt}},
      {"3 skipped of few encoded cut", skips(10, 3), {5600, 0, std::nullopt}},
      {"a cut that cannot go lower passes nothing on but still counts as a cut",
       [&](AdaptationInput& in) {
         // 400 is under the floor of 500 and stays 400, so there is no new target, yet the cut
         // time is still set and starts the spacing.
         rtt(100, 20)(in);
         in.target_kbps = 400;
       },
       {std::nullopt, 0, kT0}},
      {"a good round at the ceiling does not grow",
       [](AdaptationInput& in) { in.good_rounds = 5; }, {std::nullopt, 6, std::nullopt}},
      {"the third good round under the ceiling grows",
       [](AdaptationInput& in) {
         // Two good rounds are behind and this is the third: 4000 × 1.15 is 4600, plus 500 makes
         // 5100.
         in.target_kbps = 4000;
         in.good_rounds = 2;
       },
       {5100, 3, std::nullopt}},
  };
  for (const Case& c : cases) {
    AdaptationInput in;
    in.target_kbps = 8000;
    in.ceiling_kbps = 8000;
    in.encoded = 60;
    in.now = kT0;
    in.good_rounds = 1;
    // Runs after the defaults are filled in, so a case only states what differs from them.
    c.setup(in);
    const AdaptationResult r = adapt_bitrate(in);
    EXPECT_EQ(r.new_target_kbps, c.expected.new_target_kbps) << c.name;
    EXPECT_EQ(r.good_rounds, c.expected.good_rounds) << c.name;
    EXPECT_EQ(r.last_delay_cut, c.expected.last_delay_cut) << c.name;
  }
}

// A missing value counts as no delay, which is why a round without any round trip is a good one in
// the table above.
TEST(QueueDelay, IsZeroWithoutBothValues) {
  EXPECT_EQ(queue_delay_ms(100, 20), 80);
  EXPECT_EQ(queue_delay_ms(100, std::nullopt), 0);
  EXPECT_EQ(queue_delay_ms(std::nullopt, 20), 0);
}

// One window is filled step by step, so each row depends on the rows before it. A sample is
// dropped once it is exactly 30 s old: at 29.999 s the value 20 is still there, and at 30 s it
// goes and the smallest rises to 30.
TEST(RttSamples, KeepTheLast30SecondsAndTheSmallestComesFromThem) {
  struct Step {
    std::chrono::milliseconds at;
    double rtt;
    std::vector<double> kept;
    double smallest;
  };
  const Step steps[] = {
      {0ms, 20, {20}, 20},
      {10s, 30, {20, 30}, 20},
      {29999ms, 40, {20, 30, 40}, 20},
      {30s, 50, {30, 40, 50}, 30},  // the first is exactly 30 s old: dropped
      {59999ms, 60, {50, 60}, 50},  // 49.999 s and exactly 30 s old: dropped
  };
  std::deque<RttSample> samples;
  // An empty window has no smallest value, which is different from a round trip of 0.
  EXPECT_EQ(smallest_rtt_ms(samples), std::nullopt);
  for (const Step& s : steps) {
    record_rtt_sample(samples, kT0 + s.at, s.rtt);
    std::vector<double> kept;
    for (const RttSample& r : samples) kept.push_back(r.rtt_ms);
    EXPECT_EQ(kept, s.kept) << "after the sample at " << s.at.count() << " ms";
    EXPECT_EQ(smallest_rtt_ms(samples), s.smallest) << "after the sample at " << s.at.count() << " ms";
  }
}

// A start bitrate above the ceiling is held to it, as 9000 under 8000 shows, and a missing one
// means starting at the ceiling.
TEST(InitialTarget, IsTheStartBitrateWhenNotAboveTheCeiling) {
  struct Case {
    std::int64_t bitrate;
    std::optional<std::int64_t> start;
    std::int64_t expected;
  };
  const Case cases[] = {
      {8000, 3000, 3000},
      {8000, 8000, 8000},
      {8000, 9000, 8000},
      {8000, std::nullopt, 8000},
  };
  for (const Case& c : cases) {
    proto::StreamConfig config;
    config.bitrate_kbps = c.bitrate;
    config.start_bitrate_kbps = c.start;
    EXPECT_EQ(initial_target_kbps(config), c.expected)
        << c.bitrate << " / " << c.start.value_or(-1);
  }
}

// The stream takes an unsigned rate, and a plain conversion of -1 would turn into an enormous one;
// it has to become 0 instead.
TEST(StreamKbps, ANegativeTargetDoesNotWrapAround) {
  EXPECT_EQ(stream_kbps(-1), 0u);
  EXPECT_EQ(stream_kbps(6000), 6000u);
}

}  // namespace
}  // namespace pellux::host::session
