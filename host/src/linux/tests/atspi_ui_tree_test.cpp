#include "linux/atspi_ui_tree.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linux/tests/atspi_desktop_fixture.h"

namespace pellux::host::linux_desktop {
namespace {

using namespace std::chrono_literals;
using testing::Helper;
using testing::PrivateDesktop;

const proto::UiNode* find_node(const proto::UiNode& node,
                               const std::function<bool(const proto::UiNode&)>& match) {
  if (match(node)) return &node;
  for (const proto::UiNode& child : node.children) {
    if (const proto::UiNode* found = find_node(child, match)) return found;
  }
  return nullptr;
}

const proto::UiNode* find_titled(const proto::UiNode& tree, std::string_view role,
                                 std::string_view title) {
  return find_node(tree,
                   [&](const proto::UiNode& n) { return n.role == role && n.title == title; });
}

int depth_of(const proto::UiNode& node) {
  int deepest = 0;
  for (const proto::UiNode& child : node.children) deepest = std::max(deepest, 1 + depth_of(child));
  return deepest;
}

void each_node(const proto::UiNode& node, const std::function<void(const proto::UiNode&)>& f) {
  f(node);
  for (const proto::UiNode& child : node.children) each_node(child, f);
}

constexpr std::string_view kWindowTitle = "Pellux UI test";

// libatspi stays connected to the first accessibility bus it found for the rest of the
// process, so all tests of one process share one desktop (CTest gives each test a process
// of its own; a run of the whole binary shares it). Each test starts its own window. The
// desktop ends with the program, when its processes are stopped and its folder removed.
std::expected<PrivateDesktop*, std::string> shared_desktop() {
  static std::expected<PrivateDesktop, std::string> desktop = PrivateDesktop::start();
  if (!desktop) return std::unexpected(desktop.error());
  return &*desktop;
}

class AtspiUiTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!linux_x11::testing::xvfb_installed()) GTEST_SKIP() << linux_x11::testing::kNoXvfb;
    auto desktop = shared_desktop();
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    desktop_ = *desktop;
    reader_.emplace();
  }
  void TearDown() override {
    reader_.reset();
    window_.reset();
  }

  // Starts the test window and waits (at most 20 s) until its tree is there.
  std::optional<platform::UiTree> show_window(platform::DesktopPoint origin = {}) {
    auto window = desktop_->start_test_window();
    if (!window) {
      ADD_FAILURE() << window.error();
      return std::nullopt;
    }
    window_.emplace(std::move(*window));
    std::string last;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto tree = reader_->read_ui_tree(origin);
      // The window may be listed before GTK has realised its children: wait for the button.
      if (tree && tree->app == kWindowTitle && find_titled(tree->tree, "Button", "OK")) {
        return *tree;
      }
      last = tree ? "app " + tree->app : tree.error();
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the test window's tree did not appear; last answer: " << last;
    return std::nullopt;
  }

  PrivateDesktop* desktop_ = nullptr;
  std::optional<Helper> window_;
  std::optional<AtspiUiTree> reader_;
};

TEST_F(AtspiUiTreeTest, ActiveWindowTree) {
  const std::optional<platform::UiTree> tree = show_window();
  ASSERT_TRUE(tree);
  const proto::UiNode& root = tree->tree;
  EXPECT_EQ(root.role, "Window");
  EXPECT_EQ(root.title, kWindowTitle);
  ASSERT_TRUE(root.frame);
  // Placed at (100, 80) with no window manager to move it; GTK may add nothing around it.
  EXPECT_EQ((*root.frame)[0], 100);
  EXPECT_EQ((*root.frame)[1], 80);
  EXPECT_EQ((*root.frame)[2], 400);
  EXPECT_EQ((*root.frame)[3], 300);

  const proto::UiNode* button = find_titled(root, "Button", "OK");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->value, std::nullopt);
  EXPECT_TRUE(button->frame);
  const proto::UiNode* entry =
      find_node(root, [](const proto::UiNode& n) { return n.role == "Edit" && n.value == "abc"; });
  EXPECT_TRUE(entry) << "no Edit with the value abc";
  EXPECT_TRUE(find_titled(root, "Text", "Hello"));
  // The password entry is listed, but its text (GTK gives it as bullets) never leaves the
  // host: of the two edits only the plain entry has a value.
  int edits = 0, edits_with_value = 0;
  each_node(root, [&](const proto::UiNode& n) {
    if (n.role != "Edit") return;
    ++edits;
    edits_with_value += n.value.has_value();
  });
  EXPECT_EQ(edits, 2);
  EXPECT_EQ(edits_with_value, 1);

  // Every frame lies inside the window, which lies inside the 1280 x 720 display.
  each_node(root, [&](const proto::UiNode& n) {
    if (!n.frame) return;
    const auto& f = *n.frame;
    EXPECT_GE(f[0], 100) << n.role;
    EXPECT_GE(f[1], 80) << n.role;
    EXPECT_LE(f[0] + f[2], 500) << n.role;
    EXPECT_LE(f[1] + f[3], 380) << n.role;
    EXPECT_GE(f[2], 1);
    EXPECT_GE(f[3], 1);
  });

  // The 20 nested boxes go deeper than the walk: it stops at depth 14, so the label at the
  // end of the chain is not in the tree.
  EXPECT_EQ(depth_of(root), platform::kUiTreeMaxDepth);
  EXPECT_FALSE(find_titled(root, "Text", "deep end"));
}

TEST_F(AtspiUiTreeTest, FramesAreRelativeToTheMainDisplayOrigin) {
  ASSERT_TRUE(show_window());
  auto shifted = reader_->read_ui_tree({40, 30});
  ASSERT_TRUE(shifted) << shifted.error();
  ASSERT_TRUE(shifted->tree.frame);
  EXPECT_EQ((*shifted->tree.frame)[0], 60);
  EXPECT_EQ((*shifted->tree.frame)[1], 50);
}

TEST_F(AtspiUiTreeTest, SessionsAskingAtOnceAllGetTheTree) {
  ASSERT_TRUE(show_window());
  std::vector<std::future<std::expected<platform::UiTree, std::string>>> answers;
  for (int i = 0; i < 4; ++i) {
    answers.push_back(std::async(std::launch::async, [this] { return reader_->read_ui_tree({}); }));
  }
  for (auto& answer : answers) {
    auto tree = answer.get();
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->app, kWindowTitle);
    EXPECT_TRUE(find_titled(tree->tree, "Button", "OK"));
  }
}

TEST_F(AtspiUiTreeTest, NoActiveWindowGivesTheForegroundText) {
  auto tree = reader_->read_ui_tree({});
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), "目前沒有最前方的視窗（可能停在登入畫面或鎖定畫面）");
}

// The program's other window is listed before the test window but is not active: with the
// focus gone from both, there is no foreground window, though windows exist.
TEST_F(AtspiUiTreeTest, WindowsWithoutFocusAreNotTheForeground) {
  ASSERT_TRUE(show_window());
  window_->signal(SIGUSR1);
  std::string last;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto tree = reader_->read_ui_tree({});
    if (!tree && tree.error() == kNoForegroundWindow) return;
    last = tree ? "app " + tree->app : tree.error();
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "still a foreground window after the focus went; last answer: " << last;
}

// An application that stops answering (here: stopped by SIGSTOP) must not hold the session:
// the request comes back after about one call's time-out, well inside the walk's budget.
TEST_F(AtspiUiTreeTest, StoppedApplicationDoesNotHoldTheRequest) {
#if defined(__SANITIZE_ADDRESS__)
  // libatspi 2.46 never frees the pending call of a call over an application's direct
  // connection that timed out (dbind_send_and_allow_reentry, about 150 bytes each), and the
  // leak checker would report it at exit. The rest of this test is libatspi's behaviour
  // under a hang, which the release build covers.
  GTEST_SKIP() << "libatspi leaks each timed-out call; not run in the sanitizer build";
#endif
  ASSERT_TRUE(show_window());
  window_->signal(SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  auto tree = reader_->read_ui_tree({});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, platform::kUiTreeBudget + 4 * kAtspiCallTimeout);
  if (tree) ADD_FAILURE() << "a stopped window was read: " << tree->app;
  // And the next request is not held up by what the stopped one left behind.
  window_->signal(SIGCONT);
  const auto again = reader_->read_ui_tree({});
  EXPECT_TRUE(again) << again.error();
}

// No accessibility bus: the error says so, and asking again does not end the process
// (libatspi aborts a process that calls it after a failed atspi_init).
TEST(AtspiUiTreeNoBus, BusNotReachable) {
  if (atspi_is_initialized()) GTEST_SKIP() << "libatspi is already connected in this process";
  const std::string folder = ::testing::TempDir();
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + "/no-such-bus").c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("AT_SPI_BUS_ADDRESS");
  AtspiUiTree reader;
  for (int i = 0; i < 2; ++i) {
    auto tree = reader.read_ui_tree({});
    ASSERT_FALSE(tree);
    EXPECT_TRUE(tree.error().starts_with("無法啟動 UI Automation：")) << tree.error();
  }
}

}  // namespace
}  // namespace pellux::host::linux_desktop
