// The display listing and the X connection against a private Xvfb.
#include <gtest/gtest.h>

#include "i18n/tr.h"
#include "linux/tests/x11_xvfb_fixture.h"
#include "linux/x11_randr.h"

namespace pellux::host::linux_x11 {
namespace {

// The tests bring a private server into some state, read one listing over a plain connection and
// compare its displays, capture and input lists, which describe the same screen for different
// users. A listing is a snapshot, so changes to the server have to come before the read. Besides
// the default 1280 × 720 screen they cover a moved CRTC, a server without RANDR and one that is
// gone.
TEST(X11Displays, AnXvfbScreenIsOneMainDisplay) {
  PELLUX_START_XVFB(server);
  const X11Connection connection = server->connect();
  auto listing = read_display_listing(connection);
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->displays.size(), 1u);
  const proto::DisplayInfo& d = listing->displays[0];
  EXPECT_EQ(d.id, 0u);
  EXPECT_EQ(d.name, i18n::tr(msg::kDisplayName, {"1"}));
  EXPECT_EQ(d.pixel_width, 1280);
  EXPECT_EQ(d.pixel_height, 720);
  EXPECT_EQ(d.point_width, 1280.0);
  EXPECT_EQ(d.point_height, 720.0);
  EXPECT_EQ(d.refresh_rate, 60.0) << "Xvfb's mode has no dot clock";
  EXPECT_TRUE(d.is_main);
  ASSERT_EQ(listing->capture.size(), 1u);
  EXPECT_EQ(listing->capture[0].geometry, (platform::CaptureGeometry{{0, 0, 1280, 720}, 0, 0}));
  ASSERT_EQ(listing->input.size(), 1u);
  EXPECT_EQ(listing->input[0].geometry, (platform::DesktopRect{0, 0, 1280, 720}));
}

// What the listing reports is the CRTC's state now, with the refresh rate of its mode.
TEST(X11Displays, TheListingFollowsTheCrtc) {
  PELLUX_START_XVFB(server);
  const X11Connection connection = server->connect();
  // 75 Hz: 81 244 800 Hz / (1344 × 806).
  const std::uint32_t mode = testing::add_mode(connection, 1024, 640, 81244800, 1344, 806);
  // RandR refuses a CRTC that reaches beyond the screen; 100 + 1024 = 1124 and 50 + 640 = 690
  // still fit into 1280 × 720.
  ASSERT_EQ(testing::set_crtc(connection, mode, 100, 50), 0);

  auto listing = read_display_listing(connection);
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->displays.size(), 1u);
  const proto::DisplayInfo& d = listing->displays[0];
  EXPECT_EQ(d.id, 0u);
  EXPECT_EQ(d.pixel_width, 1024);
  EXPECT_EQ(d.pixel_height, 640);
  EXPECT_EQ(d.refresh_rate, 75.0);
  EXPECT_FALSE(d.is_main) << "isMain means the desktop origin, not RandR's primary output";
  // The rectangle holds edges, not sizes: right is 100 + 1024, bottom is 50 + 640.
  EXPECT_EQ(listing->capture[0].geometry.rect, (platform::DesktopRect{100, 50, 1124, 690}));
}

TEST(X11Displays, WithoutRandrTheRootWindowIsTheDisplay) {
  // The names in the last option are extensions the server runs without. With no mode to read, the
  // rate falls back to 60.
  PELLUX_START_XVFB(server, testing::XvfbOptions{800, 600, {"RANDR"}});
  const X11Connection connection = server->connect();
  EXPECT_FALSE(randr_usable(connection));
  auto listing = read_display_listing(connection);
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->displays.size(), 1u);
  EXPECT_EQ(listing->displays[0].id, 0u);
  EXPECT_EQ(listing->displays[0].pixel_width, 800);
  EXPECT_EQ(listing->displays[0].pixel_height, 600);
  EXPECT_EQ(listing->displays[0].refresh_rate, 60.0);
  EXPECT_TRUE(listing->displays[0].is_main);
}

TEST(X11Displays, AGoneServerIsAnErrorNotAList) {
  PELLUX_START_XVFB(server);
  const std::string name = server->display();
  // Connected before the server is killed, so the listing meets the loss on a connection that used
  // to work.
  const X11Connection connection = server->connect();
  server->kill_now();

  auto listing = read_display_listing(connection);
  ASSERT_FALSE(listing);
  EXPECT_NE(listing.error().find("the X connection was lost"), std::string::npos)
      << listing.error();
  EXPECT_TRUE(connection.broken());

  // Opening anew fails with a different message from a loss in use: it names the display and the
  // reason.
  auto reopened = X11Connection::open(name);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error(),
            "X display " + name + " not available (the server could not be reached)");
}

}  // namespace
}  // namespace pellux::host::linux_x11
