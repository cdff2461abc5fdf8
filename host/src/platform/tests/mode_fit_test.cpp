#include "platform/mode_fit.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellux::host::platform {
namespace {

constexpr DisplayMode mode(std::uint32_t w, std::uint32_t h, std::uint32_t bpp = 32,
                           std::uint32_t hz = 60) {
  return {w, h, bpp, hz};
}

constexpr DisplayMode k1440p = mode(2560, 1440);

// A recorded mode list of a 2560 × 1440 monitor at 60 Hz, 32 bits per pixel, in the
// driver's order, with modes at another frequency and depth mixed in.
const std::vector<DisplayMode> kMonitorModes = {
    mode(800, 600),   mode(1024, 768),  mode(1152, 864),  mode(1280, 720),
    mode(1280, 800),  mode(1280, 1024), mode(1475, 1025, 32, 59),  // a perfect fit, other rate
    mode(1400, 1050), mode(1440, 900),  mode(1475, 1025, 16, 60),  // a perfect fit, other depth
    mode(1600, 900),  mode(1600, 1200), mode(1680, 1050), mode(1920, 1080),
    mode(1920, 1200), mode(2048, 1536), mode(2560, 1440), mode(2560, 1600),
};

TEST(ChooseFitMode, LowestScoreForA1180x820ClientOnA1440pDisplay) {
  // T = min(1.25 × 1180, 2560) = 1475, A = 1180 / 820 = 1.43902.
  //   1400 × 1050: 75 / 1475 + 4 × |1.33333 − 1.43902| = 0.05085 + 0.42276 = 0.47361
  //   1600 × 1200: 125 / 1475 + 4 × 0.10569           = 0.08475 + 0.42276 = 0.50751
  //   1440 × 900:  35 / 1475 + 4 × |1.6 − 1.43902|    = 0.02373 + 0.64390 = 0.66763
  // 2048 × 1536 and 2560 × 1600 are taller than the current mode; 800 × 600 is too small;
  // the two 1475 × 1025 modes (score 0) have another frequency or depth.
  EXPECT_EQ(choose_fit_mode(1180, 820, k1440p, kMonitorModes), mode(1400, 1050));
}

TEST(ChooseFitMode, NothingWhenTheBestIsTheCurrentMode) {
  // T = 2400, A = 16:9: 2560 × 1440 scores 160 / 2400 = 0.0667, 1920 × 1080 scores 0.2.
  EXPECT_EQ(choose_fit_mode(1920, 1080, k1440p, kMonitorModes), std::nullopt);
  EXPECT_EQ(choose_fit_mode(2560, 1440, k1440p, kMonitorModes), std::nullopt);
}

TEST(ChooseFitMode, ClientBelow320x240DoesNothing) {
  EXPECT_EQ(choose_fit_mode(319, 820, k1440p, kMonitorModes), std::nullopt);
  EXPECT_EQ(choose_fit_mode(1180, 239, k1440p, kMonitorModes), std::nullopt);
  EXPECT_FALSE(fit_size_allowed(319, 240));
  EXPECT_FALSE(fit_size_allowed(320, 239));
  // The smallest client allowed: T = 400, A = 4:3, and 1024 × 768 is the nearest.
  EXPECT_TRUE(fit_size_allowed(320, 240));
  EXPECT_EQ(choose_fit_mode(320, 240, k1440p, kMonitorModes), mode(1024, 768));
}

TEST(ChooseFitMode, TiesKeepTheEarlierMode) {
  // Client 1600 × 1000 on 2560 × 1600: T = 2000, A = 1.6. Both modes have aspect 1.6 and are
  // 200 pixels from T, so both score 0.1.
  const DisplayMode current = mode(2560, 1600);
  const DisplayMode narrow = mode(1800, 1125), wide = mode(2200, 1375);
  EXPECT_EQ(choose_fit_mode(1600, 1000, current, std::vector{narrow, wide}), narrow);
  EXPECT_EQ(choose_fit_mode(1600, 1000, current, std::vector{wide, narrow}), wide);
  // A strictly better later mode still wins over the first.
  EXPECT_EQ(choose_fit_mode(1600, 1000, current, std::vector{narrow, mode(2000, 1250)}),
            mode(2000, 1250));
}

TEST(ChooseFitMode, NothingWhenNoModeQualifies) {
  struct Case {
    const char* what;
    std::vector<DisplayMode> modes;
  };
  const Case cases[] = {
      {"empty list", {}},
      {"too narrow or too low", {mode(1023, 768), mode(1280, 639), mode(800, 600)}},
      {"larger than the current mode", {mode(2561, 1440), mode(2560, 1441)}},
      {"other frequency or depth only", {mode(1400, 1050, 32, 75), mode(1400, 1050, 16, 60)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_fit_mode(1180, 820, k1440p, c.modes), std::nullopt) << c.what;
  }
}

TEST(ChooseFitMode, BoundsAreInclusive) {
  // 1024 × 640 is the smallest mode allowed; the current size is the largest.
  EXPECT_EQ(choose_fit_mode(1024, 640, mode(1280, 800), std::vector{mode(1024, 640)}),
            mode(1024, 640));
}

TEST(FitLogTexts, Exact) {
  EXPECT_EQ(fit_switched_log(k1440p, mode(1400, 1050), 1180, 820),
            "fit: 2560x1440 -> 1400x1050 for a 1180x820 screen");
  EXPECT_EQ(fit_failed_log(mode(1400, 1050), -2), "fit: could not switch to 1400x1050 (-2)");
  EXPECT_EQ(fit_restored_log(0), "fit: restored display mode (0)");
}

}  // namespace
}  // namespace pellux::host::platform
