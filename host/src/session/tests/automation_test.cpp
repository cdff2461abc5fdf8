/*
 * Drives Automation with JSON requests and checks both the answer written to a recorded connection
 * and the effects left on a fake platform: notifications, screenshot requests, UI tree calls and
 * injector calls. Most requests go through one helper that sends, waits for the next frame and
 * parses it, so answers are matched by their order on the wire. The state carried from one request
 * to the next is the agent name, which a hello or an implicit opening sets and a goodbye clears.
 * The flags in the shared session state must already be set when a request arrives.
 */
#include "session/automation.h"

#include <gtest/gtest.h>

#include "i18n/tr.h"
#include "msg/codec.h"
#include "session/tests/session_loop_harness.h"
#include "support/fake_platform.h"
#include "support/recording_connection.h"

namespace pellux::host::session {
namespace {

using proto::MessageKind;
using testing::LogCapture;
using testing::tr_english;

// The channel of one authorized session, with the requests' answers read back from the wire.
class AutomationTest : public ::testing::Test {
 protected:
  std::shared_ptr<test_support::FakePlatform> platform_ = std::make_shared<test_support::FakePlatform>();
  std::shared_ptr<SessionShared> shared_ = std::make_shared<SessionShared>();
  std::unique_ptr<platform::InputInjector> injector_;
  test_support::RecordingConnection connection_;
  // Built in SetUp from the members above and declared after them, so that member destruction also
  // ends it before the injector and connection it uses.
  std::optional<Automation> automation_;
  // Answers expected so far. Answer n is frame n - 1, which holds only while each request sent
  // through ask() yields exactly one frame.
  std::size_t answers_ = 0;

  void SetUp() override {
    platform_->set_adapters({{{platform::RecordedOutput{true, {0, 0, 1920, 1080}, 60.0},
                               platform::RecordedOutput{true, {1920, 0, 1280, 1024}, 60.0}}}});
    shared_->authorized = true;
    injector_ = platform_->new_input_injector();
    automation_.emplace(platform_, shared_, *injector_, connection_.sender());
  }
  void TearDown() override {
    automation_.reset();
    connection_.finish();
  }

  // Not for a request that gets no answer: the wait would fail and the count would run ahead of
  // the frames. The checks are EXPECT because ASSERT needs a void function; at() throws if the
  // frame is missing.
  proto::AiResponse ask(std::string_view json) {
    automation_->on_request(proto::ByteView(proto::to_bytes(json)));
    EXPECT_TRUE(connection_.wait_for_frames(++answers_));
    const test_support::RecordedFrame frame = connection_.frames().at(answers_ - 1);
    EXPECT_EQ(frame.kind, MessageKind::AiReply);
    auto parsed = proto::parse<proto::AiResponse>(proto::ByteView(frame.payload));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(proto::AiResponse{});
  }
  std::string operating(std::string_view name) {
    return tr_english("🤖 {} is operating this computer (you can stop it from the tray icon)", {name});
  }
  platform::Screenshot second_display_shot() {
    platform::Screenshot shot;
    shot.png = {0x89, 'P', 'N', 'G', 1, 2};
    shot.width = 640;
    shot.height = 512;
    shot.display = platform_->list_displays().at(1);
    return shot;
  }
};

TEST_F(AutomationTest, FirstScreenshotWithoutHelloOpensAnImplicitSession) {
  LogCapture log;
  const platform::Screenshot shot = second_display_shot();
  platform_->set_screenshot_result(shot);
  const proto::AiResponse r = ask(R"({"id":7,"kind":"screenshot","displayID":1,"maxSize":800})");
  EXPECT_EQ(r.id, 7);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.png, shot.png);
  // Compared with the display's point size, not with the 640x512 of the picture itself.
  EXPECT_EQ(r.point_width, shot.display.point_width);
  EXPECT_EQ(r.point_height, shot.display.point_height);
  EXPECT_EQ(platform_->screenshot_requests(),
            std::vector<test_support::ScreenshotRequest>({{platform::DisplayId{1}, 800u}}));
  EXPECT_EQ(platform_->notifications(), std::vector{operating("AI")});
  EXPECT_TRUE(log.contains("AI requests started without a hello"));
  EXPECT_EQ(automation_->agent(), "AI");
  // The agent's next pointer input lands on the display it has just seen.
  ASSERT_FALSE(platform_->injector_calls().empty());
  // Only the last injector call is compared. The ASSERT before it keeps back() off an empty
  // vector.
  EXPECT_EQ(platform_->injector_calls().back().call,
            decltype(test_support::InjectorCall::call){test_support::injector_call::SetTarget{shot.display}});
}

TEST_F(AutomationTest, FailedScreenshotReportsTheErrorAndKeepsTheTarget) {
  platform_->set_screenshot_result(std::unexpected(std::string("Display not found")));
  const proto::AiResponse r = ask(R"({"id":1,"kind":"screenshot","displayID":99})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Display not found");
  // No SetTarget after a failure, so pointer input stays aimed where it was.
  EXPECT_TRUE(platform_->injector_calls().empty());
}

TEST_F(AutomationTest, GoodbyeOnAClosedSessionShowsNothing) {
  const proto::AiResponse r = ask(R"({"id":3,"kind":"goodbye"})");
  // Compares the whole answer, so a field filled in by mistake fails too. Unlike a screenshot, a
  // goodbye does not open an implicit session.
  EXPECT_EQ(r, (proto::AiResponse{.id = 3, .ok = true}));
  EXPECT_TRUE(platform_->notifications().empty());
  EXPECT_FALSE(automation_->agent().has_value());
}

TEST_F(AutomationTest, UnknownKindIsAnsweredWithTheUntranslatedText) {
  const proto::AiResponse r = ask(R"({"id":4,"kind":"click"})");
  EXPECT_EQ(r, (proto::AiResponse{.id = 4, .ok = false, .error = std::string("未知的 AI 請求")}));
}

TEST_F(AutomationTest, HelloNamesTheAgentCutTo40Characters) {
  LogCapture log;
  const std::string sixty(60, 'A');
  const std::string forty(40, 'A');
  EXPECT_TRUE(ask(R"({"id":1,"kind":"hello","agentName":")" + sixty + R"("})").ok);
  EXPECT_EQ(platform_->notifications(), std::vector{operating(forty)});
  // The newline proves the cut: 60 letters also contain 40, but not 40 followed by the line's end.
  EXPECT_TRUE(log.contains("AI session started: " + forty + "\n"));
  EXPECT_EQ(automation_->agent(), forty);

  // A hello on the open session renames it; goodbye closes it; the next request reopens it.
  EXPECT_TRUE(ask(R"({"id":2,"kind":"hello","agentName":"Bot\u0007"})").ok);
  EXPECT_EQ(automation_->agent(), "Bot");
  EXPECT_TRUE(ask(R"({"id":3,"kind":"goodbye"})").ok);
  EXPECT_FALSE(automation_->agent().has_value());
  EXPECT_TRUE(ask(R"({"id":4,"kind":"displays"})").ok);
  // One notification per opening or rename, none for the goodbye. The reopened session is "AI"
  // again, not "Bot".
  EXPECT_EQ(platform_->notifications(), (std::vector{operating(forty), operating("Bot"), operating("AI")}));
}

TEST_F(AutomationTest, HelloWithoutAgentNameIsAI) {
  EXPECT_TRUE(ask(R"({"id":1,"kind":"hello"})").ok);
  EXPECT_EQ(automation_->agent(), "AI");
}

TEST_F(AutomationTest, DisplaysAndUiTree) {
  proto::AiResponse r = ask(R"({"id":5,"kind":"displays"})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.displays, platform_->list_displays());

  platform::UiTree tree{"Notepad", proto::UiNode{.role = "window", .title = std::string("Untitled")}};
  platform_->set_ui_tree_result(tree);
  r = ask(R"({"id":6,"kind":"uiTree"})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.app, "Notepad");
  EXPECT_EQ(r.tree, tree.tree);

  platform_->set_ui_tree_result(std::unexpected(std::string("no foreground window")));
  r = ask(R"({"id":7,"kind":"uiTree"})");
  // Equality also shows that no app or tree is left over from the answer before.
  EXPECT_EQ(r, (proto::AiResponse{.id = 7, .ok = false, .error = std::string("no foreground window")}));
}

TEST_F(AutomationTest, RemoteHelpRefusesEveryRequestEvenHello) {
  // Set after the channel was built, so the flag has to be read at each request.
  shared_->time_limited = true;
  const std::string refusal = tr_english("The AI channel is closed during time-limited remote help");
  // "click" is an unknown kind, yet gets this refusal too: the time limit is checked before the
  // kind.
  for (std::string_view kind : {"hello", "goodbye", "displays", "screenshot", "uiTree", "click"}) {
    const proto::AiResponse r = ask(R"({"id":9,"kind":")" + std::string(kind) + R"("})");
    EXPECT_EQ(r, (proto::AiResponse{.id = 9, .ok = false, .error = refusal})) << kind;
  }
  EXPECT_TRUE(platform_->notifications().empty());
  EXPECT_TRUE(platform_->screenshot_requests().empty());
  EXPECT_EQ(platform_->ui_tree_calls(), 0u);
}

TEST_F(AutomationTest, RequestThatDoesNotParseIsIgnored) {
  // Sent directly, leaving answers_ at 0. If this were answered, ask() below would read that frame
  // as its own.
  automation_->on_request(proto::ByteView(proto::to_bytes(R"({"kind":"hello"})")));  // no id
  EXPECT_TRUE(ask(R"({"id":1,"kind":"goodbye"})").ok);  // the only answer
  EXPECT_EQ(connection_.frames().size(), 1u);
}

}  // namespace
}  // namespace pellux::host::session
