// The capture primitives against a private Xvfb: the pixels, the change signal, the display
// going away and the server going away.
#include <gtest/gtest.h>

#include <cstring>

#include "linux/tests/x11_xvfb_fixture.h"
#include "linux/x11_capturer.h"
#include "linux/x11_randr.h"

namespace pellux::host::linux_x11 {
namespace {

using namespace std::chrono_literals;
using testing::FilledRect;

// The checks are non-fatal because ASSERT macros cannot be used in a function that returns a
// value. If the listing fails or is empty, the caller gets a default geometry and the test is
// already marked as failed.
platform::CaptureGeometry only_display(const X11Connection& connection) {
  auto listing = read_display_listing(connection);
  EXPECT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing ? listing->capture.size() : 0u, 1u);
  return listing && !listing->capture.empty() ? listing->capture[0].geometry
                                              : platform::CaptureGeometry{};
}

X11Capturer capturer_for(const testing::Xvfb& server, const platform::CaptureGeometry& display,
                         X11CaptureOptions options = {}) {
  // Each capturer gets a connection of its own, so it sees the tests' drawing as the work of
  // another client.
  auto capturer = X11Capturer::create(server.connect(), display, options);
  if (!capturer) {
    ADD_FAILURE() << capturer.error().text;
    // There is no capturer to return and ASSERT does not work here, so a failure ends the whole
    // test program, not just this test.
    std::abort();
  }
  return std::move(*capturer);
}

// Every pixel of `image` against the model at the display's place; B, G, R must match, the
// fourth byte is padding.
void expect_pixels(const CapturedImage& image, const testing::ScreenModel& model,
                   const platform::DesktopRect& rect) {
  // The sizes come first because the loops index the buffer by them. A stride above width * 4 is
  // accepted, as rows may be padded.
  ASSERT_EQ(image.width, rect.right - rect.left);
  ASSERT_EQ(image.height, rect.bottom - rect.top);
  ASSERT_GE(image.stride, static_cast<std::size_t>(image.width) * 4);
  ASSERT_EQ(image.pixels.size(), image.stride * static_cast<std::size_t>(image.height));
  int wrong = 0;
  for (std::int32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + image.stride * static_cast<std::size_t>(y);
    for (std::int32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = row + 4 * x;
      // Memory holds blue, green, red, padding; this builds 0xRRGGBB as in the drawn colours. The
      // bytes de c0 00 give 0x00c0de.
      const testing::Pixel got = p[2] << 16 | p[1] << 8 | p[0];
      const testing::Pixel want = model.at(rect.left + x, rect.top + y);
      // Every mismatch is counted but only the first five are printed; a wholly wrong 1280x720
      // image would otherwise print 921600 messages.
      if (got != want && ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": got " << std::hex << got << ", want "
                      << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Paints the same list of rectangles on the server and into the model, in the same order, so that
// the model stays a record of what the root window must show. Drawing on only one of them makes
// later pixel comparisons fail.
void draw_pattern(const X11Connection& connection, testing::ScreenModel& model,
                  std::uint16_t screen_w, std::uint16_t screen_h,
                  const platform::DesktopRect& rect) {
  // X11 carries positions and sizes as 16-bit values, hence the casts. Right and bottom are
  // exclusive, so 100 to 1124 is a width of 1024.
  const FilledRect area{static_cast<std::int16_t>(rect.left), static_cast<std::int16_t>(rect.top),
                        static_cast<std::uint16_t>(rect.right - rect.left),
                        static_cast<std::uint16_t>(rect.bottom - rect.top), 0};
  const auto pattern = testing::test_pattern(screen_w, screen_h, area);
  testing::fill_root(connection, pattern);
  for (const FilledRect& r : pattern) model.fill(r);
}

// Separates what the capturer is asked for (use_shm) from what it must end up using (expect_shm).
// They differ in the case of a server without MIT-SHM, where the capturer has to fall back to
// GetImage instead of failing.
struct CopyPath {
  const char* name;
  bool use_shm;
  std::vector<std::string> disabled;  // extensions the server runs without
  bool expect_shm;
};

class X11GrabTest : public ::testing::TestWithParam<CopyPath> {};

TEST_P(X11GrabTest, ReadsExactlyWhatWasDrawn) {
  const CopyPath& path = GetParam();
  PELLUX_START_XVFB(server, testing::XvfbOptions{1280, 720, path.disabled});
  const X11Connection painter = server->connect();
  const platform::CaptureGeometry display = only_display(painter);
  X11Capturer capturer = capturer_for(*server, display, {path.use_shm});
  // Without this check a silent fallback would let the shared-memory case pass while testing the
  // other path.
  EXPECT_EQ(capturer.uses_shm(), path.expect_shm);

  testing::ScreenModel model(1280, 720);
  draw_pattern(painter, model, 1280, 720, display.rect);
  auto image = capturer.grab();
  ASSERT_TRUE(image) << image.error().text;
  expect_pixels(*image, model, display.rect);

  // A second grab sees a new drawing, not the first image again.
  const FilledRect patch{600, 300, 40, 20, 0x00c0de};
  testing::fill_root(painter, {patch});
  model.fill(patch);
  image = capturer.grab();
  ASSERT_TRUE(image) << image.error().text;
  expect_pixels(*image, model, display.rect);
}

INSTANTIATE_TEST_SUITE_P(CopyPaths, X11GrabTest,
                         ::testing::Values(CopyPath{"Shm", true, {}, true},
                                           CopyPath{"GetImageByChoice", false, {}, false},
                                           CopyPath{"ServerWithoutShm", true, {"MIT-SHM"}, false}),
                         [](const ::testing::TestParamInfo<CopyPath>& p) {
                           // The name becomes part of the test's name, so it must be unique and
                           // made of letters, digits or underscores.
                           return std::string(p.param.name);
                         });

TEST(X11Grab, ShmAndGetImageGiveTheSameBytes) {
  PELLUX_START_XVFB(server);
  const X11Connection painter = server->connect();
  const platform::CaptureGeometry display = only_display(painter);
  testing::ScreenModel model(1280, 720);
  draw_pattern(painter, model, 1280, 720, display.rect);

  // Both capturers are made after the drawing and nothing is painted between their grabs, so a
  // difference can only come from the way the pixels were copied.
  X11Capturer shm = capturer_for(*server, display, {true});
  X11Capturer plain = capturer_for(*server, display, {false});
  ASSERT_TRUE(shm.uses_shm());
  auto a = shm.grab();
  auto b = plain.grab();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->stride, b->stride);
  ASSERT_EQ(a->pixels.size(), b->pixels.size());
  for (std::int32_t y = 0; y < a->height; ++y) {
    const std::size_t offset = a->stride * static_cast<std::size_t>(y);
    // Padding included: both paths read the same ZPixmap from the server.
    ASSERT_EQ(std::memcmp(a->pixels.data() + offset, b->pixels.data() + offset, a->stride), 0)
        << "row " << y;
  }
}

// A display that does not start at the origin (the CRTC moved to 100,50 on the larger
// screen): the capture reads its own rectangle of the root window, and only changes inside
// it count.
class X11OffsetDisplay : public ::testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running, so the tests can dereference the
  // optionals without checking them.
  void SetUp() override {
    PELLUX_START_XVFB(started);
    server_.emplace(std::move(*started));
    painter_.emplace(server_->connect());
    const std::uint32_t mode = testing::add_mode(*painter_, 1024, 640);
    ASSERT_EQ(testing::set_crtc(*painter_, mode, 100, 50), 0);
    display_ = only_display(*painter_);
    // The mode's size added to the origin: 100 + 1024 = 1124 and 50 + 640 = 690, both exclusive.
    ASSERT_EQ(display_.rect, (platform::DesktopRect{100, 50, 1124, 690}));
  }

  // Members are destroyed in reverse order, so the painter disconnects before the server object
  // goes. Keep the server first.
  std::optional<testing::Xvfb> server_;
  std::optional<X11Connection> painter_;
  platform::CaptureGeometry display_;
};

TEST_F(X11OffsetDisplay, GrabReadsTheDisplaysRectangle) {
  X11Capturer capturer = capturer_for(*server_, display_);
  testing::ScreenModel model(1280, 720);
  draw_pattern(*painter_, model, 1280, 720, display_.rect);
  auto image = capturer.grab();
  ASSERT_TRUE(image) << image.error().text;
  // The model is looked up from the display's origin, so image pixel 0,0 is compared with 100,50
  // on the screen. A capture that ignored the offset would have the right size and still fail.
  expect_pixels(*image, model, display_.rect);
}

TEST_F(X11OffsetDisplay, WaitReportsEachChangeInsideTheDisplayOnce) {
  X11Capturer capturer = capturer_for(*server_, display_);
  // Without the DAMAGE extension each wait reports a change, and the time-outs expected below
  // could not occur.
  ASSERT_TRUE(capturer.has_damage());
  auto waited = capturer.wait_for_change(100ms);
  ASSERT_TRUE(waited) << waited.error().text;
  EXPECT_EQ(*waited, ScreenChange::timeout) << "nothing was drawn";

  // The first rectangle ends at 90,40, before the display's left edge at 100 and top edge at 50;
  // the second starts at 1200,700, beyond its right edge at 1124 and bottom edge at 690.
  testing::fill_root(*painter_, {{0, 0, 90, 40, 0xff00ff}, {1200, 700, 80, 20, 0xff00ff}});
  waited = capturer.wait_for_change(100ms);
  ASSERT_TRUE(waited) << waited.error().text;
  EXPECT_EQ(*waited, ScreenChange::timeout) << "drawn outside the display";

  // The steps share one capturer and depend on their order: each empty step checks that the report
  // before it used up the damage. The straddling draw covers 90 to 110 by 40 to 60, of which 100
  // to 110 by 50 to 60 is inside. Pixel 1123,689 is the last one inside, as 1124 and 690 are
  // exclusive.
  struct Step {
    const char* what;
    std::vector<FilledRect> draw;
    ScreenChange expected;
  } steps[] = {
      {"a draw inside", {{500, 300, 10, 10, 0x112233}}, ScreenChange::changed},
      {"nothing since the report", {}, ScreenChange::timeout},
      {"a draw straddling the edge", {{90, 40, 20, 20, 0x445566}}, ScreenChange::changed},
      {"again nothing", {}, ScreenChange::timeout},
      {"the last pixel", {{1123, 689, 1, 1, 0x778899}}, ScreenChange::changed},
  };
  for (const Step& step : steps) {
    if (!step.draw.empty()) testing::fill_root(*painter_, step.draw);
    // An expected change ends the wait as soon as it arrives, so its long limit costs time only on
    // failure. An expected time-out is always waited out in full, so it is kept short.
    waited = capturer.wait_for_change(step.expected == ScreenChange::changed ? 10s : 100ms);
    ASSERT_TRUE(waited) << step.what << ": " << waited.error().text;
    EXPECT_EQ(*waited, step.expected) << step.what;
  }
}

// A change that lands between a report and the grab after it is reported by the next wait,
// not lost: the damage is taken before the grab reads the pixels.
TEST_F(X11OffsetDisplay, AChangeAfterAReportIsReportedByTheNextWait) {
  X11Capturer capturer = capturer_for(*server_, display_);
  testing::fill_root(*painter_, {{500, 300, 10, 10, 0x112233}});
  ASSERT_EQ(capturer.wait_for_change(10s), ScreenChange::changed);
  testing::fill_root(*painter_, {{520, 300, 10, 10, 0x332211}});
  // Called without an argument, grab leaves the pending damage in place, even though this image
  // may already show the second drawing.
  ASSERT_TRUE(capturer.grab());
  auto waited = capturer.wait_for_change(10s);
  ASSERT_TRUE(waited) << waited.error().text;
  EXPECT_EQ(*waited, ScreenChange::changed);
}

// A grab that takes the pending damage shows a change drawn after the last report, and
// that change is not reported once more; what is drawn after the grab still is.
TEST_F(X11OffsetDisplay, AGrabThatTakesTheDamageLeavesOnlyLaterChanges) {
  X11Capturer capturer = capturer_for(*server_, display_);
  testing::fill_root(*painter_, {{500, 300, 10, 10, 0x112233}});
  ASSERT_EQ(capturer.wait_for_change(10s), ScreenChange::changed);
  testing::fill_root(*painter_, {{520, 300, 10, 10, 0x332211}});
  ASSERT_TRUE(capturer.grab(PendingDamage::take));
  auto waited = capturer.wait_for_change(300ms);
  ASSERT_TRUE(waited) << waited.error().text;
  EXPECT_EQ(*waited, ScreenChange::timeout) << "the grabbed change was reported again";
  // Shows that taking the damage did not switch reporting off: a later drawing still ends the
  // wait.
  testing::fill_root(*painter_, {{540, 300, 10, 10, 0x223311}});
  waited = capturer.wait_for_change(10s);
  ASSERT_TRUE(waited) << waited.error().text;
  EXPECT_EQ(*waited, ScreenChange::changed);
}

TEST_F(X11OffsetDisplay, ADisplayThatChangesIsReportedAsChanged) {
  X11Capturer capturer = capturer_for(*server_, display_);
  const std::uint32_t other = testing::add_mode(*painter_, 800, 600);
  // The origin stays at 100,50 and only the size shrinks, from 1024x640 to 800x600; that alone
  // must count as a changed display.
  ASSERT_EQ(testing::set_crtc(*painter_, other, 100, 50), 0);

  auto waited = capturer.wait_for_change(10s);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().fault, CaptureFault::display_changed) << waited.error().text;
  auto image = capturer.grab();
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().fault, CaptureFault::display_changed) << "the fault stays";

  // The old geometry is refused at creation, not at the first grab, so recovering takes a new
  // listing as well as a new capturer.
  auto stale = X11Capturer::create(server_->connect(), display_);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().fault, CaptureFault::display_changed);
  auto fresh = X11Capturer::create(server_->connect(), only_display(*painter_));
  ASSERT_TRUE(fresh) << fresh.error().text;
  auto grabbed = fresh->grab();
  ASSERT_TRUE(grabbed) << grabbed.error().text;
  EXPECT_EQ(grabbed->width, 800);
  EXPECT_EQ(grabbed->height, 600);
}

TEST(X11Capture, AServerThatDiesGivesConnectionLost) {
  PELLUX_START_XVFB(server);
  // The connection is a temporary that closes at the end of this statement; only the geometry is
  // kept.
  const platform::CaptureGeometry display = only_display(server->connect());
  // Both capturers must exist before the server is killed, since creating one needs a live server.
  X11Capturer shm = capturer_for(*server, display, {true});
  X11Capturer plain = capturer_for(*server, display, {false});
  server->kill_now();

  // The first call after the death either writes a request (grab) or reads the socket
  // (wait); neither may raise SIGPIPE or crash, and the fault stays.
  struct Order {
    X11Capturer* capturer;
    bool grab_first;
  } orders[] = {{&shm, true}, {&plain, false}};
  for (const Order& o : orders) {
    for (int call = 0; call < 2; ++call) {
      // With grab_first true the calls are grab, then wait; with false they are wait, then grab.
      // Each capturer thus makes both calls, and the second must still report the fault.
      const bool grab = (call == 0) == o.grab_first;
      std::optional<CaptureError> error;
      if (grab) {
        auto image = o.capturer->grab();
        if (!image) error = image.error();
      } else {
        // A wait that merely ran out would return a value and leave the error empty, so the
        // assertion below also catches a lost server being taken for a quiet screen.
        auto waited = o.capturer->wait_for_change(10s);
        if (!waited) error = waited.error();
      }
      ASSERT_TRUE(error) << (grab ? "grab" : "wait") << " succeeded without a server";
      EXPECT_EQ(error->fault, CaptureFault::connection_lost) << error->text;
    }
  }
  // Ending the capturers on a dead connection (segment mapping, xcb_disconnect) is safe.
}

TEST(X11Capture, WithoutDamageEveryWaitIsAChange) {
  PELLUX_START_XVFB(server, testing::XvfbOptions{640, 480, {"DAMAGE"}});
  X11Capturer capturer = capturer_for(*server, only_display(server->connect()));
  EXPECT_FALSE(capturer.has_damage());
  // Nothing is drawn here. With no change signal the capturer cannot tell a still screen from a
  // changed one, so it reports a change and the caller grabs again instead of missing an update.
  auto waited = capturer.wait_for_change(20ms);
  ASSERT_TRUE(waited) << waited.error().text;
  EXPECT_EQ(*waited, ScreenChange::changed);
  EXPECT_TRUE(capturer.grab());
}

}  // namespace
}  // namespace pellux::host::linux_x11
