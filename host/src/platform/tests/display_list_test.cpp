/*
 * Feeds recorded adapter and output walks to build_display_listing, so display numbering, sizes
 * and tables can be tested without graphics hardware. One walk yields the list for the client and
 * two tables, for capture and for input, which share the same display ids. choose_display then
 * picks an entry from such a list, and DisplayGeometry publishes the two tables to readers on
 * other threads. The last test runs a reader against a publishing loop, because a reader must
 * never get a table made of two walks.
 */
#include "platform/display_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "i18n/tr.h"

namespace pellux::host::platform {
namespace {

// Passing std::nullopt for the rate records an output whose current mode could not be read.
RecordedOutput attached(DesktopRect rect, std::optional<double> hz = 60) {
  return {true, rect, hz};
}
// The rectangle and the rate look valid on purpose: only the flag may keep this output out of the
// listing.
RecordedOutput detached() { return {false, {0, 0, 1024, 768}, 60}; }

// Goes through the same translation as the listing, so the expected names hold in whatever
// language is active.
std::string display_name(int ordinal) {
  return i18n::tr(msg::kDisplayName, {std::to_string(ordinal)});
}

// The id comes from positions in the walk: adapter 2, output 5 is 2 × 256 + 5 = 517. Ids stay
// unique as long as an adapter has at most 256 outputs.
TEST(DisplayId, AdapterTimes256PlusOutput) {
  EXPECT_EQ(display_id(0, 0), 0u);
  EXPECT_EQ(display_id(0, 3), 3u);
  EXPECT_EQ(display_id(1, 0), 256u);
  EXPECT_EQ(display_id(2, 5), 517u);
}

TEST(DisplayListing, TwoAdaptersWithOneAttachedOutputEach) {
  const std::vector<RecordedAdapter> walk = {
      {{attached({0, 0, 2560, 1440}, 144)}},
      {{attached({2560, 0, 4480, 1080})}},
  };
  const DisplayListing l = build_display_listing(walk);
  ASSERT_EQ(l.displays.size(), 2u);
  EXPECT_EQ(l.displays[0].id, 0u);
  EXPECT_EQ(l.displays[0].name, display_name(1));
  EXPECT_EQ(l.displays[1].id, 256u);
  EXPECT_EQ(l.displays[1].name, display_name(2));

  // A capture entry adds the adapter and output index to the rectangle, while an input entry holds
  // the rectangle alone. Both must carry the id from the display list, since that id is the key
  // for looking them up.
  EXPECT_EQ(l.capture, (std::vector<CaptureGeometryTable::Entry>{
                           {0, {{0, 0, 2560, 1440}, 0, 0}}, {256, {{2560, 0, 4480, 1080}, 1, 0}}}));
  EXPECT_EQ(l.input, (std::vector<InputGeometryTable::Entry>{{0, {0, 0, 2560, 1440}},
                                                             {256, {2560, 0, 4480, 1080}}}));
}

// Ids and ordinals count differently. Detached outputs still take up a position, so the last
// display is 2 × 256 + 2 = 514, but its name says 2 because only attached outputs are numbered.
TEST(DisplayListing, OutputsNotAttachedTakeNoOrdinalAndNoTableEntry) {
  const std::vector<RecordedAdapter> walk = {
      {{detached(), attached({-1920, 0, 0, 1080})}},
      {{detached()}},
      {{detached(), detached(), attached({0, 0, 1920, 1080})}},
  };
  const DisplayListing l = build_display_listing(walk);
  ASSERT_EQ(l.displays.size(), 2u);
  EXPECT_EQ(l.displays[0].id, display_id(0, 1));
  EXPECT_EQ(l.displays[0].name, display_name(1));
  EXPECT_EQ(l.displays[1].id, display_id(2, 2));
  EXPECT_EQ(l.displays[1].name, display_name(2));
  EXPECT_EQ(l.capture, (std::vector<CaptureGeometryTable::Entry>{
                           {1, {{-1920, 0, 0, 1080}, 0, 1}}, {514, {{0, 0, 1920, 1080}, 2, 2}}}));
  ASSERT_EQ(l.input.size(), 2u);

  // A detached output and an adapter without outputs both lead to an empty list.
  EXPECT_TRUE(build_display_listing(std::vector<RecordedAdapter>{{{detached()}}, {}}).displays.empty());
}

TEST(DisplayListing, SizesRefreshRateAndMainFlag) {
  // The extreme edges give a width of 2147483647 + 2147483648 = 4294967295, so the subtraction has
  // to be done in 64 bits.
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* what;
    RecordedOutput output;
    std::int64_t width, height;
    double refresh;
    bool main;
  };
  // The main display is the one whose top-left corner is (0, 0). The displays to the left and
  // above each have one coordinate at 0, which must not be enough. A missing refresh rate becomes
  // 60.
  const Case cases[] = {
      {"at the origin", attached({0, 0, 1920, 1080}, 144), 1920, 1080, 144, true},
      {"unreadable current mode", attached({0, 0, 1920, 1080}, std::nullopt), 1920, 1080, 60, true},
      {"fractional rate kept", attached({1920, 0, 3840, 1200}, 59.94), 1920, 1200, 59.94, false},
      {"left of the main display", attached({-1280, 0, 0, 1024}), 1280, 1024, 60, false},
      {"above the main display", attached({0, -1080, 1920, 0}), 1920, 1080, 60, false},
      {"width beyond 32 bits", attached({kMin, 0, kMax, 1}), 4294967295LL, 1, 60, false},
  };
  for (const Case& c : cases) {
    const auto l = build_display_listing(std::vector<RecordedAdapter>{{{c.output}}});
    ASSERT_EQ(l.displays.size(), 1u) << c.what;
    const proto::DisplayInfo& d = l.displays[0];
    EXPECT_EQ(d.pixel_width, c.width) << c.what;
    EXPECT_EQ(d.pixel_height, c.height) << c.what;
    EXPECT_EQ(d.point_width, static_cast<double>(c.width)) << c.what;
    EXPECT_EQ(d.point_height, static_cast<double>(c.height)) << c.what;
    EXPECT_EQ(d.refresh_rate, c.refresh) << c.what;
    EXPECT_EQ(d.is_main, c.main) << c.what;
  }
}

proto::DisplayInfo info(DisplayId id, bool main) {
  proto::DisplayInfo d;
  d.id = id;
  d.is_main = main;
  return d;
}

TEST(ChooseDisplay, RequestedThenMainThenFirst) {
  // The main display is not the first one here, so a fallback to the wrong entry shows up.
  const std::vector<proto::DisplayInfo> with_main = {info(1, false), info(256, true), info(512, false)};
  const std::vector<proto::DisplayInfo> without_main = {info(1, false), info(512, false)};
  struct Case {
    const char* what;
    const std::vector<proto::DisplayInfo>* displays;
    std::optional<DisplayId> requested;
    DisplayId expected;
  };
  const Case cases[] = {
      {"requested and listed", &with_main, 512, 512},
      {"requested, not listed: the main display", &with_main, 999, 256},
      {"nothing requested: the main display", &with_main, std::nullopt, 256},
      {"not listed and no main display: the first", &without_main, 999, 1},
      {"nothing requested and no main display: the first", &without_main, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    auto chosen = choose_display(*c.displays, c.requested);
    ASSERT_TRUE(chosen) << c.what;
    EXPECT_EQ(chosen->id, c.expected) << c.what;
  }
}

TEST(ChooseDisplay, EmptyListIsDisplayNotFound) {
  // Id 0 is a valid display id, yet with an empty list there is nothing to fall back to and the
  // call returns the error text.
  auto chosen = choose_display({}, 0);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), i18n::tr(msg::kDisplayNotFound));
}

// Two walks that share no display, so any mix of them is visible.
struct TwoWalks {
  DisplayListing a = build_display_listing(std::vector<RecordedAdapter>{
      {{attached({0, 0, 1920, 1080}), attached({1920, 0, 3840, 1080})}}});
  // The two detached outputs move the first id to 2, and the second adapter starts at 256, so ids
  // 0 and 1 exist only in the first walk.
  DisplayListing b = build_display_listing(std::vector<RecordedAdapter>{
      {{detached(), detached(), attached({0, 0, 2560, 1440})}}, {{attached({2560, 0, 5120, 1440})}}});
};

TEST(DisplayGeometry, PublishReplacesBothTablesWhole) {
  TwoWalks w;
  DisplayGeometry g;
  g.publish(w.a);
  EXPECT_EQ(g.capture()->entries(), w.a.capture);
  EXPECT_EQ(g.input()->entries(), w.a.input);
  EXPECT_EQ(g.input()->first()->id, 0u);

  g.publish(w.b);
  EXPECT_EQ(g.capture()->entries(), w.b.capture);
  EXPECT_EQ(g.input()->entries(), w.b.input);
  EXPECT_FALSE(g.capture()->find(0)) << "an id of the old walk stayed behind";
  EXPECT_FALSE(g.input()->find(1));
  EXPECT_EQ(g.capture()->find(256), (CaptureGeometry{{2560, 0, 5120, 1440}, 1, 0}));
  EXPECT_EQ(g.input()->first()->id, 2u) << "the first display is the first listed";

  // An empty listing clears both tables, and first() then has nothing to return.
  g.publish(DisplayListing{});
  EXPECT_TRUE(g.capture()->entries().empty());
  EXPECT_FALSE(g.input()->first());
}

TEST(DisplayGeometry, ReadersSeeOneWholeWalkOfATable) {
  TwoWalks w;
  DisplayGeometry g;
  g.publish(w.a);
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done.load()) {
      // The copy is compared after the table pointer is gone. Each table is checked on its own:
      // capture and input may come from different walks if a publish falls between the two reads.
      auto c = g.capture()->entries();
      auto i = g.input()->entries();
      if (c != w.a.capture && c != w.b.capture) ++mixed;
      if (i != w.a.input && i != w.b.input) ++mixed;
    }
  });
  for (int n = 0; n < 2000; ++n) g.publish(n % 2 ? w.a : w.b);
  // The reader holds references to g, w and both atomics, so it has to be stopped and joined
  // before they go out of scope.
  done = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace pellux::host::platform
