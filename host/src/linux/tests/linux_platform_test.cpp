#include "linux/linux_platform.h"

#include <gtest/gtest.h>

#include <variant>

#include "i18n/tr.h"
#include "support/recording_connection.h"

namespace pellux::host::linux_desktop {
namespace {

class LinuxPlatformTest : public ::testing::Test {
 protected:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(true);
  // A display that cannot exist, over a unix socket only, so the test never meets the
  // desktop of whoever runs it.
  LinuxPlatform platform_{flag_, no_display()};

  static LinuxPlatformOptions no_display() {
    LinuxPlatformOptions options;
    options.display_name = "unix:65000";
    // Never the real session's lock, whoever runs the tests.
    options.lock = [] { return platform::SystemStatus{95}; };
    return options;
  }
};

// Without a consent dialog a pairing must never be allowed, whatever the client asks for.
TEST_F(LinuxPlatformTest, PairingIsAlwaysDeclined) {
  EXPECT_TRUE(std::holds_alternative<platform::consent::Declined>(
      platform_.pairing_consent("Phone", "123 456", std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<platform::consent::Declined>(
      platform_.pairing_consent("Helper", "654 321", 300)));
}

TEST_F(LinuxPlatformTest, DesktopOperationsReportThatThereIsNoDisplay) {
  EXPECT_EQ(platform_.os_name(), "Linux");
  EXPECT_FALSE(platform_.computer_name().empty());
  EXPECT_TRUE(platform_.list_displays().empty());

  test_support::RecordingConnection connection;
  auto stream = platform_.start_video_stream(platform::StreamParams{}, connection.sender());
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(), i18n::tr(msg::kDisplayNotFound));
  connection.finish();
  EXPECT_TRUE(connection.frames().empty());

  auto shot = platform_.screenshot(std::nullopt, std::nullopt);
  ASSERT_FALSE(shot.has_value());
  EXPECT_EQ(shot.error(), i18n::tr(msg::kDisplayNotFound));
  EXPECT_FALSE(platform_.ui_tree().has_value());

  EXPECT_FALSE(platform_.fit_display_mode(std::nullopt, 1170, 2532).has_value());
  platform::CursorSlot slot;
  EXPECT_FALSE(platform_.cursor_state(proto::DisplayInfo{}, slot).has_value());
  EXPECT_FALSE(platform_.read_clipboard_text().has_value());
  EXPECT_FALSE(platform_.read_clipboard_image().has_value());
  // A write that did not happen is not reported as done.
  EXPECT_NE(platform_.write_clipboard_text("x"), 0u);
  EXPECT_NE(platform_.lock_workstation(), 0u);
  EXPECT_NE(platform_.new_input_injector(), nullptr);
}

// With the desktop's dialog and notifier in place, the platform hands both operations on.
TEST(LinuxPlatformDesktop, ConsentAndNotificationsGoToTheDesktop) {
  std::vector<std::string> asked;
  std::vector<std::string> shown;
  LinuxPlatformOptions options;
  options.display_name = "unix:65000";
  options.consent = [&](std::string_view name, std::string_view number,
                        std::optional<std::uint32_t> seconds) -> platform::ConsentAnswer {
    asked.push_back(std::string(name) + "/" + std::string(number) + "/" +
                    std::to_string(seconds.value_or(0)));
    return platform::consent::SomeoneElsesDevice{600};
  };
  options.notify = [&](std::string_view text) { shown.emplace_back(text); };
  LinuxPlatform platform(std::make_shared<std::atomic<bool>>(false), options);
  EXPECT_EQ(platform.pairing_consent("iPad", "123456", 600),
            platform::ConsentAnswer(platform::consent::SomeoneElsesDevice{600}));
  platform.tray_notification("hello");
  EXPECT_EQ(asked, std::vector<std::string>{"iPad/123456/600"});
  EXPECT_EQ(shown, std::vector<std::string>{"hello"});
}

TEST_F(LinuxPlatformTest, KeepAwakeGoesToTheSharedFlag) {
  platform_.set_keep_awake(false);
  EXPECT_FALSE(flag_->load());
  platform_.set_keep_awake(true);
  EXPECT_TRUE(flag_->load());
}

}  // namespace
}  // namespace pellux::host::linux_desktop
