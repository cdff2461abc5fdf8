#include "platform/ui_tree_walk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "i18n/tr.h"

namespace pellux::host::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A recorded window: elements in a vector, each naming its children by index. A read that
// the record marks as failing answers nothing, as a dead or busy application would.
struct FakeRecord {
  std::optional<std::string> role = "Pane";
  std::optional<std::string> name{};
  std::optional<std::string> value{};
  std::optional<UiBounds> bounds{};
  std::vector<std::size_t> children{};
  bool children_fail = false;     // first_child fails
  bool next_sibling_fails = false;  // this element's next_sibling fails
};

struct FakeWindow {
  std::vector<FakeRecord> elements;
  std::function<void()> on_read;  // called once per element read (a fake clock ticks here)
  std::size_t add(FakeRecord record) {
    elements.push_back(std::move(record));
    return elements.size() - 1;
  }
  std::size_t add_child(std::size_t parent, FakeRecord record) {
    const std::size_t index = add(std::move(record));
    elements[parent].children.push_back(index);
    return index;
  }
};

class FakeElement final : public UiElement {
 public:
  FakeElement(const FakeWindow& window, std::size_t index, std::optional<std::size_t> parent,
              std::size_t position)
      : window_(window), index_(index), parent_(parent), position_(position) {}

  std::unique_ptr<UiElement> first_child() override {
    const FakeRecord& s = window_.elements[index_];
    if (s.children_fail || s.children.empty()) return nullptr;
    return std::make_unique<FakeElement>(window_, s.children[0], index_, 0);
  }
  std::unique_ptr<UiElement> next_sibling() override {
    if (!parent_ || window_.elements[index_].next_sibling_fails) return nullptr;
    const auto& siblings = window_.elements[*parent_].children;
    if (position_ + 1 >= siblings.size()) return nullptr;
    return std::make_unique<FakeElement>(window_, siblings[position_ + 1], parent_, position_ + 1);
  }
  std::optional<std::string> role() override {
    if (window_.on_read) window_.on_read();
    return record().role;
  }
  std::optional<std::string> name() override { return record().name; }
  std::optional<std::string> value() override { return record().value; }
  std::optional<UiBounds> bounds() override { return record().bounds; }

 private:
  const FakeRecord& record() const { return window_.elements[index_]; }
  const FakeWindow& window_;
  std::size_t index_;
  std::optional<std::size_t> parent_;
  std::size_t position_;
};

// A clock that stands still unless the test moves it.
struct FakeClock {
  Clock::time_point now = Clock::time_point{} + 1000h;
  UiClock clock() {
    return [this] { return now; };
  }
};

proto::UiNode walk(const FakeWindow& window, FakeClock& clock, DesktopPoint origin = {}) {
  FakeElement root(window, 0, std::nullopt, 0);
  return walk_ui_tree(root, origin, clock.clock());
}

std::size_t count_nodes(const proto::UiNode& node) {
  std::size_t n = 1;
  for (const proto::UiNode& child : node.children) n += count_nodes(child);
  return n;
}

void preorder_titles(const proto::UiNode& node, std::vector<std::string>& out) {
  out.push_back(node.title.value_or("?"));
  for (const proto::UiNode& child : node.children) preorder_titles(child, out);
}

TEST(UiTreeWalk, LargeWindowGivesTheFirst1200ElementsDepthFirst) {
  // 1 root, 50 groups of 99 items: 5001 elements, named by their place in reading order.
  FakeWindow window;
  std::size_t order = 0;
  window.add({.name = std::to_string(order++)});
  for (int g = 0; g < 50; ++g) {
    const std::size_t group = window.add_child(0, {.name = std::to_string(order++)});
    for (int i = 0; i < 99; ++i) window.add_child(group, {.name = std::to_string(order++)});
  }
  FakeClock clock;
  const proto::UiNode tree = walk(window, clock);
  EXPECT_EQ(count_nodes(tree), kUiTreeMaxNodes);
  std::vector<std::string> titles;
  preorder_titles(tree, titles);
  ASSERT_EQ(titles.size(), 1200u);
  for (std::size_t i = 0; i < titles.size(); ++i) ASSERT_EQ(titles[i], std::to_string(i)) << i;
  // 1 + 12 * 100 = 1201: the twelfth group is cut off one item before its end.
  ASSERT_EQ(tree.children.size(), 12u);
  EXPECT_EQ(tree.children[10].children.size(), 99u);
  EXPECT_EQ(tree.children[11].children.size(), 98u);
}

TEST(UiTreeWalk, FlatWindowStopsAtExactly1200) {
  FakeWindow window;
  window.add({});
  for (int i = 0; i < 5000; ++i) window.add_child(0, {.role = "Button"});
  FakeClock clock;
  const proto::UiNode tree = walk(window, clock);
  EXPECT_EQ(tree.children.size(), 1199u);
  EXPECT_EQ(count_nodes(tree), 1200u);
}

TEST(UiTreeWalk, NestedPanesStopAtDepth14) {
  FakeWindow window;
  window.add({.name = "0"});
  for (int depth = 1; depth <= 20; ++depth) {
    window.add_child(static_cast<std::size_t>(depth - 1), {.name = std::to_string(depth)});
  }
  FakeClock clock;
  const proto::UiNode tree = walk(window, clock);
  const proto::UiNode* node = &tree;
  for (int depth = 0; depth < kUiTreeMaxDepth; ++depth) {
    ASSERT_EQ(node->children.size(), 1u) << "depth " << depth;
    node = &node->children[0];
  }
  EXPECT_EQ(node->title, "14");
  EXPECT_EQ(node->role, "Pane");
  EXPECT_TRUE(node->children.empty());
  EXPECT_EQ(count_nodes(tree), 15u);
}

TEST(UiTreeWalk, TimeBudgetEndsTheWalkAfterFourSeconds) {
  // Each element takes 10 ms to read: the root at 10 ms, child i at 10 (i + 2) ms. The check
  // after child 398 sees exactly 4 s, which is not more, so child 399 is still added; after
  // it the clock stands at 4.01 s and the walk ends.
  FakeWindow window;
  window.add({});
  for (int i = 0; i < 1000; ++i) window.add_child(0, {});
  FakeClock clock;
  clock.now += 5h;  // the budget counts from the walk's start, not from the clock's epoch
  window.on_read = [&clock] { clock.now += 10ms; };
  const proto::UiNode tree = walk(window, clock);
  EXPECT_EQ(tree.children.size(), 400u);
}

TEST(UiTreeWalk, TimeBudgetStopsEveryLevel) {
  // Three levels of five: once the budget is spent deep down, no level adds another child.
  FakeWindow window;
  window.add({});
  for (int a = 0; a < 5; ++a) {
    const std::size_t ia = window.add_child(0, {});
    for (int b = 0; b < 5; ++b) {
      const std::size_t ib = window.add_child(ia, {});
      for (int c = 0; c < 5; ++c) window.add_child(ib, {});
    }
  }
  FakeClock clock;
  int reads = 0;
  window.on_read = [&] {
    if (++reads == 9) clock.now += 5s;  // the 9th element (root, a0, b0, c0..c4, b1) is slow
  };
  const proto::UiNode tree = walk(window, clock);
  EXPECT_EQ(count_nodes(tree), 9u);
  ASSERT_EQ(tree.children.size(), 1u);
  EXPECT_EQ(tree.children[0].children.size(), 2u);
  EXPECT_TRUE(tree.children[0].children[1].children.empty());
}

TEST(UiTreeWalk, FieldsAndTheirAbsence) {
  FakeWindow window;
  window.add({.role = "Window", .name = "Form", .bounds = UiBounds{100, 50, 400, 300}});
  window.add_child(0, {.role = "Edit", .name = "", .value = "abc"});
  window.add_child(0, {.role = "Button", .name = "OK"});
  window.add_child(0, {.role = "Edit", .value = ""});
  FakeClock clock;
  const proto::UiNode tree = walk(window, clock);
  EXPECT_EQ(tree.role, "Window");
  EXPECT_EQ(tree.title, "Form");
  EXPECT_EQ(tree.value, std::nullopt);
  ASSERT_EQ(tree.children.size(), 3u);
  EXPECT_EQ(tree.children[0], (proto::UiNode{.role = "Edit", .value = std::string("abc")}));
  EXPECT_EQ(tree.children[1], (proto::UiNode{.role = "Button", .title = std::string("OK")}));
  EXPECT_EQ(tree.children[2], (proto::UiNode{.role = "Edit"}));
}

TEST(UiTreeWalk, FrameIsRelativeToTheMainDisplayAndNeedsAWholePixel) {
  struct Case {
    std::optional<UiBounds> bounds;
    DesktopPoint origin;
    std::optional<std::array<double, 4>> frame;
  };
  const Case cases[] = {
      {UiBounds{100, 50, 80, 24}, {0, 0}, std::array<double, 4>{100, 50, 80, 24}},
      {UiBounds{100, 50, 80, 24}, {-1920, 0}, std::array<double, 4>{2020, 50, 80, 24}},
      {UiBounds{2000, 300, 80, 24}, {1920, 200}, std::array<double, 4>{80, 100, 80, 24}},
      {UiBounds{-5, -7, 1, 1}, {0, 0}, std::array<double, 4>{-5, -7, 1, 1}},
      {UiBounds{10, 10, 80, 0}, {0, 0}, std::nullopt},   // zero height
      {UiBounds{10, 10, 0, 24}, {0, 0}, std::nullopt},   // zero width
      {UiBounds{10, 10, 0.5, 24}, {0, 0}, std::nullopt},
      {UiBounds{10, 10, 80, -3}, {0, 0}, std::nullopt},
      {std::nullopt, {0, 0}, std::nullopt},              // unreadable
  };
  for (const Case& c : cases) {
    FakeWindow window;
    window.add({.bounds = c.bounds});
    FakeClock clock;
    EXPECT_EQ(walk(window, clock, c.origin).frame, c.frame)
        << (c.bounds ? c.bounds->x : -1) << " origin " << c.origin.x;
  }
}

TEST(UiTreeWalk, FailedReadsLeaveDefaults) {
  FakeWindow window;
  window.add({.role = std::nullopt});
  const std::size_t broken = window.add_child(0, {.role = std::nullopt, .children_fail = true});
  window.add_child(broken, {.role = "Button"});
  window.add_child(0, {.role = "Text", .next_sibling_fails = true});
  window.add_child(0, {.role = "Button", .name = "never reached"});
  FakeClock clock;
  const proto::UiNode tree = walk(window, clock);
  EXPECT_EQ(tree.role, "Element");
  ASSERT_EQ(tree.children.size(), 2u) << "a failed sibling look-up ends the list";
  EXPECT_EQ(tree.children[0], (proto::UiNode{.role = "Element"}));
  EXPECT_EQ(tree.children[1], (proto::UiNode{.role = "Text"}));
}

}  // namespace
}  // namespace pellux::host::platform

namespace pellux::host::platform {
namespace {

TEST(UiTreeOrigin, MainDisplayElseFirstAndItsInputRectangle) {
  const std::string not_found = i18n::tr(msg::kDisplayNotFound);
  InputGeometryTable table;
  table.replace({{0, DesktopRect{0, 0, 1920, 1080}}, {256, DesktopRect{-1280, -200, 0, 824}}});
  const proto::DisplayInfo first{.id = 0}, second_main{.id = 256, .is_main = true},
      unknown_main{.id = 512, .is_main = true};
  struct Case {
    std::vector<proto::DisplayInfo> displays;
    std::expected<DesktopPoint, std::string> origin;
  };
  const Case cases[] = {
      {{first, second_main}, DesktopPoint{-1280, -200}},
      {{first, proto::DisplayInfo{.id = 256}}, DesktopPoint{0, 0}},  // no main: the first
      {{}, std::unexpected(not_found)},
      {{first, unknown_main}, std::unexpected(not_found)},  // listed, but not in the table
  };
  for (const Case& c : cases) EXPECT_EQ(main_display_origin(c.displays, table), c.origin);
}

}  // namespace
}  // namespace pellux::host::platform
