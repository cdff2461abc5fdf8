/*
 * Drives the search for a working video encoder with recorded candidates in place of real ones.
 * walk_encoder_candidates tries them in order, logs each rejection and stops at the first that
 * starts. If none does, it returns an EncoderWalkFailure, which encoder_walk_error turns into the
 * text for the user and join_walk_failures merges with that of another walk. The last test covers
 * how a reported display frequency becomes a refresh rate.
 */
#include "platform/encoder_walk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "i18n/tr.h"
#include "platform/display_frequency.h"

namespace pellux::host::platform {
namespace {

// A recorded candidate: its name and what its start gave (nothing: not present at all).
struct Recorded {
  std::string name;
  std::optional<std::string> error;  // the failing step's error; nothing: it starts
  bool present = true;
};

struct Walk {
  std::expected<std::string, EncoderWalkFailure> result;
  std::vector<std::string> logs;
  std::vector<std::string> opened;  // the candidates whose start was attempted
};

Walk walk(const std::vector<Recorded>& candidates) {
  // The lists must exist before the walk because the callbacks fill them by reference; the failure
  // is just a starting value that the next statement replaces.
  Walk w{std::unexpected(EncoderWalkFailure{}), {}, {}};
  w.result = walk_encoder_candidates<Recorded, std::string>(
      candidates, [](const Recorded& c) { return c.name; },
      [&w](const Recorded& c) -> EncoderAttempt<std::string> {
        // An attempt has three outcomes: absent (std::nullopt), rejected with an error, or
        // started. An absent candidate returns before it is recorded in opened.
        if (!c.present) return std::nullopt;
        w.opened.push_back(c.name);
        if (c.error) return std::unexpected(*c.error);
        return c.name;
      },
      [&w](std::string_view line) { w.logs.emplace_back(line); });
  return w;
}

TEST(EncoderWalk, FirstStartingCandidateWinsAfterLoggedRejections) {
  const Walk w = walk({{"NVIDIA H.264 Encoder MFT", "output type: 0xc00d36b4"},
                       {"Intel Quick Sync Video H.264 Encoder MFT", std::nullopt},
                       {"AMD H.264 Encoder MFT", std::nullopt}});
  ASSERT_TRUE(w.result.has_value());
  EXPECT_EQ(*w.result, "Intel Quick Sync Video H.264 Encoder MFT");
  // A rejection and the final choice are logged in the order they happen, one line each.
  EXPECT_EQ(w.logs, (std::vector<std::string>{
                        "encoder NVIDIA H.264 Encoder MFT rejected: output type: 0xc00d36b4",
                        "encoder: Intel Quick Sync Video H.264 Encoder MFT"}));
  // The first two candidates were tried; the third would start as well but is never reached.
  EXPECT_EQ(w.opened.size(), 2U) << "nothing after the chosen encoder is activated";
}

TEST(EncoderWalk, FailureTextsForTheStartReport) {
  struct Case {
    const char* what;
    std::vector<Recorded> candidates;
    std::string error;
  };
  // An absent candidate is not a rejection, so a list of only absent ones gives the same text as
  // an empty list. With several rejections the last replaces the earlier ones: "second" is
  // reported, not "first".
  const Case cases[] = {
      {"no candidate at all (MFTEnumEx found none: Wine, a PC without a GPU driver)",
       {},
       i18n::tr(msg::kNoHardwareEncoder)},
      {"only candidates that are not present",
       {{"h264_vaapi on /dev/dri/renderD128", std::nullopt, false}},
       i18n::tr(msg::kNoHardwareEncoder)},
      {"every candidate rejected: the last rejection is the one shown",
       {{"first", "activate: 0x80004005"}, {"second", "D3D manager: 0x80070057"}},
       i18n::tr(msg::kEncoderStartFailed, {"D3D manager: 0x80070057"})},
  };
  for (const Case& c : cases) {
    const Walk w = walk(c.candidates);
    ASSERT_FALSE(w.result.has_value()) << c.what;
    EXPECT_EQ(encoder_walk_error(w.result.error()), c.error) << c.what;
  }
  // The language is fixed here because the table above compares against the active one and so
  // can't pin down the wording.
  EXPECT_EQ(i18n::tr_in(i18n::UiLanguage::English, msg::kEncoderStartFailed, {"x"}),
            "The hardware encoder couldn’t start: x");
}

// Windows walks the hardware transforms, then the software ones: the error shown is the
// later walk's rejection, or the earlier one's when the later had nothing to try.
TEST(EncoderWalk, JoinedWalksKeepTheLastRejection) {
  const EncoderWalkFailure none{};
  // Both failures hold a rejection, so the order of the arguments decides: the second wins unless
  // it is empty.
  const EncoderWalkFailure hardware{true, "input type: 0xc00d6d60"};
  const EncoderWalkFailure software{true, "async unlock: 0x80004001"};
  EXPECT_EQ(join_walk_failures(none, none), none);
  EXPECT_EQ(join_walk_failures(hardware, none), hardware);
  EXPECT_EQ(join_walk_failures(none, software), software);
  EXPECT_EQ(join_walk_failures(hardware, software), software);
}

TEST(DisplayFrequency, ZeroAndOneMeanTheHardwareDefault) {
  EXPECT_EQ(refresh_rate_from_frequency(0), std::nullopt);  // Wine reports 0 for every mode
  EXPECT_EQ(refresh_rate_from_frequency(1), std::nullopt);
  // From 2 on, the tested values pass through unchanged; 59 stays 59 and is not turned into a
  // fractional rate.
  EXPECT_EQ(refresh_rate_from_frequency(59), std::optional<double>(59));
  EXPECT_EQ(refresh_rate_from_frequency(144), std::optional<double>(144));
}

}  // namespace
}  // namespace pellux::host::platform
