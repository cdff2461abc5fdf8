// The mode fit against a private Xvfb. Xvfb starts with a single mode, so nothing can be
// chosen; the tests give its output more modes with CreateMode / AddOutputMode, which its
// CRTC then really switches to (the screen can shrink, but never grow past its start size).
#include "linux/x11_mode_fit.h"

#include <gtest/gtest.h>

#include "linux/tests/x11_xvfb_fixture.h"
#include "linux/x11_randr.h"
#include "platform/mode_fit.h"

namespace pellux::host::linux_x11 {
namespace {

class X11ModeFit : public ::testing::Test {
 protected:
  void SetUp() override {
    PELLUX_START_XVFB(started);
    server_.emplace(std::move(*started));
    painter_.emplace(server_->connect());
    original_ = testing::crtc_now(*painter_);
  }

  // Modes for a 1180 × 820 client on the 1280 × 720 screen: 1036 × 720 would score best but
  // has another refresh rate than the current mode (which has no timing), so 1152 × 720 wins
  // over 1024 × 640.
  void add_client_modes() {
    testing::add_mode(*painter_, 1036, 720, 56000000, 1200, 800);
    testing::add_mode(*painter_, 1024, 640);
    best_ = testing::add_mode(*painter_, 1152, 720);
  }

  std::optional<testing::Xvfb> server_;
  std::optional<X11Connection> painter_;
  testing::CrtcNow original_;
  std::uint32_t best_ = 0;
  testing::LogCapture log_;
};

TEST_F(X11ModeFit, SwitchesToTheBestModeAndTheGuardRestores) {
  add_client_modes();
  std::optional<platform::ModeGuard> guard =
      fit_display_mode(server_->connect(), std::nullopt, 1180, 820);
  ASSERT_TRUE(guard);
  EXPECT_TRUE(log_.contains("fit: 1280x720 -> 1152x720 for a 1180x820 screen")) << log_.text();
  const testing::CrtcNow switched = testing::crtc_now(*painter_);
  EXPECT_EQ(switched.mode, best_);
  EXPECT_EQ(switched.width, 1152);
  EXPECT_EQ(testing::root_size(*painter_), (std::pair<std::uint16_t, std::uint16_t>{1152, 720}))
      << "the screen shrinks with its only monitor";
  auto listing = read_display_listing(*painter_);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->displays.at(0).pixel_width, 1152);

  guard.reset();
  EXPECT_TRUE(log_.contains("fit: restored display mode (0)")) << log_.text();
  const testing::CrtcNow restored = testing::crtc_now(*painter_);
  EXPECT_EQ(restored.mode, original_.mode);
  EXPECT_EQ(restored.width, 1280);
  EXPECT_EQ(restored.height, 720);
  EXPECT_EQ(testing::root_size(*painter_), (std::pair<std::uint16_t, std::uint16_t>{1280, 720}));
}

TEST_F(X11ModeFit, ChangesNothingWhenNothingFits) {
  struct Case {
    const char* what;
    std::optional<platform::DisplayId> id;
    std::int64_t w, h;
  } cases[] = {
      {"Xvfb's only mode is the current one", std::nullopt, 1180, 820},
      {"a client below 320 x 240", std::nullopt, 319, 820},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(fit_display_mode(server_->connect(), c.id, c.w, c.h)) << c.what;
  }
  add_client_modes();
  EXPECT_FALSE(fit_display_mode(server_->connect(), 1, 1180, 820)) << "no display 1";
  EXPECT_FALSE(fit_display_mode(server_->connect(), 256, 1180, 820)) << "no display 256";
  EXPECT_EQ(testing::crtc_now(*painter_).mode, original_.mode);
  EXPECT_EQ(log_.text().find("fit:"), std::string::npos) << log_.text();
}

// The server refuses the switch (the chosen mode left the output's list between the plan
// and the request): the failure is logged with the server's answer and nothing changes.
TEST_F(X11ModeFit, ARefusedSwitchIsLoggedAndChangesNothing) {
  add_client_modes();
  const X11Connection connection = server_->connect();
  std::optional<FitPlan> plan = read_fit_plan(connection, 0);
  ASSERT_TRUE(plan);
  const auto chosen = platform::choose_fit_mode(1180, 820, plan->modes.current, plan->modes.modes);
  ASSERT_TRUE(chosen);
  ASSERT_EQ(mode_id_for(plan->modes, *chosen), best_);
  testing::delete_output_mode(*painter_, best_);

  EXPECT_FALSE(switch_mode(server_->connect(), *plan, *chosen, 1180, 820));
  EXPECT_TRUE(log_.contains("fit: could not switch to 1152x720 (-8)")) << log_.text();  // BadMatch
  EXPECT_EQ(testing::crtc_now(*painter_).mode, original_.mode);
  EXPECT_EQ(testing::root_size(*painter_), (std::pair<std::uint16_t, std::uint16_t>{1280, 720}));
}

TEST_F(X11ModeFit, ARestoreAfterTheServerEndedIsLoggedNotFatal) {
  add_client_modes();
  std::optional<platform::ModeGuard> guard = fit_display_mode(server_->connect(), 0, 1180, 820);
  ASSERT_TRUE(guard);
  server_->kill_now();
  guard.reset();
  EXPECT_TRUE(log_.contains(platform::fit_restored_log(kFitConnectionLost))) << log_.text();
}

}  // namespace
}  // namespace pellux::host::linux_x11
