// The Linux platform's desktop operations wired to a private Xvfb: the listing fills the
// tables that the screenshot and the cursor read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "linux/linux_platform.h"
#include "linux/tests/x11_xvfb_fixture.h"

namespace pellux::host::linux_desktop {
namespace {

LinuxPlatformOptions on_display(const std::string& display) {
  LinuxPlatformOptions options;
  options.display_name = display;
  return options;
}

TEST(LinuxPlatformX11, ListingScreenshotAndCursorSeeTheSameDisplay) {
  PELLUX_START_XVFB(server);
  LinuxPlatform platform(std::make_shared<std::atomic<bool>>(false),
                         on_display(server->display()));
  const std::vector<proto::DisplayInfo> displays = platform.list_displays();
  ASSERT_EQ(displays.size(), 1u);

  auto shot = platform.screenshot(std::nullopt, 640);
  ASSERT_TRUE(shot.has_value()) << shot.error();
  EXPECT_EQ(shot->width, 640);
  EXPECT_EQ(shot->height, 360);  // 1280x720 scaled to its longest side
  EXPECT_EQ(shot->display.id, displays[0].id);

  platform::CursorSlot slot;
  const platform::CursorResult first = platform.cursor_state(displays[0], slot);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->shape.has_value()) << "the first poll carries the shape";
  // The injector aims at the listed display; the cursor then reports where it went.
  auto injector = platform.new_input_injector();
  injector->set_target_display(displays[0]);
  injector->inject(proto::input::MoveTo{0.25, 0.75});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  platform::CursorResult second;
  do {
    second = platform.cursor_state(displays[0], slot);
  } while (second && second->x != 0.25 && std::chrono::steady_clock::now() < end);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->shape.has_value()) << "the shape was sent with the first poll";
  EXPECT_DOUBLE_EQ(second->x, 0.25);
  EXPECT_DOUBLE_EQ(second->y, 0.75);
  EXPECT_TRUE(second->visible);
}

// The clipboard is opened on first use and keeps what the host wrote.
TEST(LinuxPlatformX11, ClipboardWriteIsReadBackAndCounted) {
  PELLUX_START_XVFB(server);
  LinuxPlatform platform(std::make_shared<std::atomic<bool>>(false),
                         on_display(server->display()));
  const std::uint32_t before = platform.clipboard_sequence();
  EXPECT_EQ(platform.write_clipboard_text("héllo 日本"), 0u);
  EXPECT_NE(platform.clipboard_sequence(), before);
  EXPECT_EQ(platform.read_clipboard_text(), "héllo 日本");
  EXPECT_FALSE(platform.read_clipboard_image().has_value()) << "text takes precedence";
}

}  // namespace
}  // namespace pellux::host::linux_desktop
