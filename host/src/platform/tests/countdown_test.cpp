/*
 * Pins down the countdown shown while time-limited remote access runs, from single helpers to the
 * object that joins them. running_grants picks the devices whose end time still lies ahead, the
 * text helpers word the name and the time left, and countdown_frame and countdown_layout give
 * pixel positions. CountdownState.refresh takes the device list and the current second and returns
 * only what has to change since the last call, so its test is one sequence in which each step
 * depends on the earlier ones. Time is always an argument, which keeps the results exact.
 */
#include "platform/countdown.h"

#include <gtest/gtest.h>

namespace pellux::host::platform {
namespace {

using i18n::UiLanguage;

TEST(Countdown, RemainingText) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Hours appear only from 3600 on, and minutes are padded only behind them: 3725 = 1 h + 2 min +
  // 5 s gives 1:02:05. Hours don't roll over into days, and negative values count as 0.
  for (const Case& c : {Case{59, "0:59"}, Case{600, "10:00"}, Case{3599, "59:59"},
                        Case{3600, "1:00:00"}, Case{3725, "1:02:05"}, Case{0, "0:00"},
                        Case{-5, "0:00"}, Case{90000, "25:00:00"}}) {
    EXPECT_EQ(countdown_remaining_text(c.seconds), c.text) << c.seconds;
  }
}

TEST(Countdown, WhoAndLabel) {
  EXPECT_EQ(countdown_who_text("Helper", 1, UiLanguage::English), "“Helper”");
  // The number counts the named device too, so 3 means the helper and two others.
  EXPECT_EQ(countdown_who_text("Helper", 3, UiLanguage::English), "“Helper” and others (3 devices)");
  EXPECT_EQ(countdown_label_text("“Helper”", "4:59", UiLanguage::English),
            "“Helper” can control this computer remotely.\n4:59 left. When time is up, they are "
            "disconnected and access is removed.\nClick “Extend” for more time, or “End Now” to "
            "stop immediately.");
}

TEST(Countdown, RunningGrantsAreTheFutureOnesEarliestFirst) {
  // The third member is the end time in seconds. At 1000, an end of exactly 1000 is already over,
  // and a device without an end never counts down. Equal ends keep their list order.
  const std::vector<TrayDevice> devices = {
      {"p", "Permanent", std::nullopt}, {"late", "Late", 2000},  {"due", "Due", 1000},
      {"early", "Early", 1500},          {"past", "Past", 900},  {"tie", "Tie", 1500},
  };
  std::vector<std::string> ids;
  for (const auto& d : running_grants(devices, 1000)) ids.push_back(d.client_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"early", "tie", "late"}));
}

TEST(Countdown, FrameSitsAtTheTopRightOfTheWorkArea) {
  // A work area that starts below a top panel on a second monitor.
  EXPECT_EQ(countdown_frame({1920, 32, 2560, 1408}, 400, 190, 16), (ScreenRect{4064, 48, 400, 190}));
  // The margin is taken off the right and top edges: x = 0 + 1280 - 380 - 32 = 868, y = 0 + 32.
  EXPECT_EQ(countdown_frame({0, 0, 1280, 720}, 380, 150, 32), (ScreenRect{868, 32, 380, 150}));
}

TEST(Countdown, RefreshShowsOnceSetsChangedLabelsAndHidesWhenNoneIsLeft) {
  CountdownState state(UiLanguage::English);
  // Nothing was shown yet, so a list without a running grant must not ask for a hide.
  EXPECT_EQ(state.refresh({{"p", "Permanent", std::nullopt}}, 1000), CountdownActions{});

  // B comes first in the list, but A ends sooner, so the label names A and its 1059 - 1000 = 59
  // seconds.
  const std::vector<TrayDevice> devices = {{"b", "B", 1300}, {"a", "A", 1059}};
  const auto first = state.refresh(devices, 1000);
  EXPECT_FALSE(first.hide);
  EXPECT_TRUE(first.show);
  ASSERT_TRUE(first.set_label);
  EXPECT_EQ(first.set_label->substr(0, first.set_label->find('\n')),
            "“A” and others (2 devices) can control this computer remotely.");
  EXPECT_NE(first.set_label->find("\n0:59 left."), std::string::npos);

  // Same second again: nothing to do.
  EXPECT_EQ(state.refresh(devices, 1000), CountdownActions{});
  // Next second: only the label.
  const auto next = state.refresh(devices, 1001);
  EXPECT_FALSE(next.show);
  ASSERT_TRUE(next.set_label);
  EXPECT_NE(next.set_label->find("\n0:58 left."), std::string::npos);

  // A expired: B alone, with its own time.
  const auto alone = state.refresh(devices, 1059);
  // At 1059 A has 0 seconds left and drops out; B has 1300 - 1059 = 241 seconds, which is 4:01.
  ASSERT_TRUE(alone.set_label);
  EXPECT_EQ(alone.set_label->substr(0, alone.set_label->find('\n')),
            "“B” can control this computer remotely.");
  EXPECT_NE(alone.set_label->find("\n4:01 left."), std::string::npos);

  // None left: hidden once, and shown again for a new grant.
  EXPECT_EQ(state.refresh(devices, 1300), (CountdownActions{true, std::nullopt, false}));
  EXPECT_FALSE(state.shown());
  EXPECT_EQ(state.refresh(devices, 1301), CountdownActions{});
  const auto again = state.refresh({{"c", "C", 5000}}, 1301);
  EXPECT_TRUE(again.show);
  // The label comes with the new show, so the old text can't reappear.
  EXPECT_TRUE(again.set_label);
}

}  // namespace
}  // namespace pellux::host::platform

namespace pellux::host::platform {
namespace {

TEST(CountdownLayout, ScalesEveryNumberWithTheSystemDpi) {
  const CountdownLayout at96 = countdown_layout(96);
  EXPECT_EQ(at96.client_width, 380);
  EXPECT_EQ(at96.client_height, 150);
  EXPECT_EQ(at96.margin, 16);
  // The numbers add up: the buttons stand 8 apart (16 + 112 + 8 = 136, 136 + 96 + 8 = 240), and
  // the last one ends at 364, one margin short of 380.
  EXPECT_EQ(at96.label, (ScreenRect{16, 12, 348, 72}));
  EXPECT_EQ(at96.extend, (ScreenRect{16, 100, 112, 34}));
  EXPECT_EQ(at96.end_now, (ScreenRect{136, 100, 96, 34}));
  EXPECT_EQ(at96.my_device, (ScreenRect{240, 100, 124, 34}));

  // 150 %: every number × 1.5; the margin is dpi / 6.
  const CountdownLayout at144 = countdown_layout(144);
  EXPECT_EQ(at144.client_width, 570);
  EXPECT_EQ(at144.margin, 24);
  EXPECT_EQ(at144.my_device, (ScreenRect{360, 150, 186, 51}));
  // 125 %: integer arithmetic rounds each number down (380 × 120 / 96 = 475; 34 × 1.25 = 42.5).
  const CountdownLayout at120 = countdown_layout(120);
  EXPECT_EQ(at120.client_width, 475);
  EXPECT_EQ(at120.extend.height, 42);
  EXPECT_EQ(at120.margin, 20);
}

// The lower bound also covers a DPI of 0, which would otherwise give a layout of size zero.
TEST(CountdownLayout, DpiBelow96CountsAs96) {
  EXPECT_EQ(countdown_layout(72), countdown_layout(96));
  EXPECT_EQ(countdown_layout(0), countdown_layout(96));
}

}  // namespace
}  // namespace pellux::host::platform
