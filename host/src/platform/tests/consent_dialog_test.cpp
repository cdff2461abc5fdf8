#include "platform/consent_dialog.h"

#include <gtest/gtest.h>

#include <deque>

namespace pellux::host::platform {
namespace {

using i18n::UiLanguage;

TEST(ConsentDialog, DurationWording) {
  struct Case {
    std::uint32_t seconds;
    const char* text;
  };
  for (const Case& c : {Case{60, "1 minute"}, Case{90, "1 minute"}, Case{119, "1 minute"},
                        Case{120, "2 minutes"}, Case{45, "0 minutes"}, Case{300, "5 minutes"},
                        Case{3600, "1 hour"}, Case{7200, "2 hours"}, Case{5400, "90 minutes"},
                        Case{3660, "61 minutes"}, Case{86400, "24 hours"}}) {
    EXPECT_EQ(consent_duration_text(c.seconds, UiLanguage::English), c.text) << c.seconds;
  }
  EXPECT_EQ(consent_duration_text(7200, UiLanguage::ZhHant), "2 小時");
}

const char* const kWarning =
    "\n\n⚠ Banks, government agencies and support staff will never ask you on the phone to "
    "click Yes. If a stranger asks you to allow this, click No.";

std::string question_head(const std::string& name, const std::string& number) {
  return "“" + name +
         "” wants to connect to this computer.\n\nCheck that the number shown on the device "
         "matches this one:\n\n        " +
         number +
         "\n\nClick Yes only if the numbers match. If they differ, click No — someone may be "
         "impersonating the device.";
}

TEST(ConsentDialog, QuestionWithoutTimeLimitEndsWithTheWarning) {
  EXPECT_EQ(consent_question_text("iPad", "123 456", std::nullopt, UiLanguage::English),
            question_head("iPad", "123 456") + kWarning);
}

TEST(ConsentDialog, TimeLimitedQuestionCarriesTheDurationNoteBeforeTheWarning) {
  EXPECT_EQ(consent_question_text("iPad", "123 456", 1800, UiLanguage::English),
            question_head("iPad", "123 456") +
                "\n\nThis is time-limited remote help: once you allow it, they have 30 minutes "
                "of control. When time is up they are disconnected and access is removed. A "
                "countdown appears at the top right, and you can extend or end it at any time." +
                kWarning);
}

TEST(ConsentDialog, OtherTexts) {
  EXPECT_EQ(consent_title(UiLanguage::English), "Pellux Remote: New device wants to connect");
  EXPECT_EQ(consent_balloon_text("iPad", UiLanguage::English),
            "“iPad” wants to connect. Please check the number on screen.");
  EXPECT_EQ(consent_own_device_text("iPad", UiLanguage::English),
            "Is “iPad” your own device?\n\nYes: your own phone, tablet or computer. It can "
            "connect directly from now on.\nNo: someone else’s device. It gets 2 hours, then it "
            "is disconnected and this computer locks.");
}

// Answers the questions in turn and records what was asked, shown and logged.
struct Script {
  std::deque<bool> answers;
  std::vector<std::string> asked;
  std::vector<std::string> events;  // balloon, beep, log lines and questions in order

  ConsentPorts ports() {
    return {
        .ask =
            [this](std::string_view text, std::string_view title) {
              EXPECT_EQ(title, "Pellux Remote: New device wants to connect");
              asked.emplace_back(text);
              events.push_back("ask");
              const bool a = !answers.empty() && answers.front();  // none left: time-out, No
              if (!answers.empty()) answers.pop_front();
              return a;
            },
        .balloon = [this](std::string_view text) { events.push_back("balloon " + std::string(text)); },
        .beep = [this] { events.push_back("beep"); },
        .log = [this](std::string_view line) { events.push_back("log " + std::string(line)); },
    };
  }
};

TEST(ConsentDialog, FlowAnswers) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> requested;
    std::deque<bool> answers;
    ConsentAnswer expected;
    std::size_t questions;
  };
  const std::vector<Case> cases = {
      {"declined", std::nullopt, {false}, consent::Declined{}, 1},
      {"own device", std::nullopt, {true, true}, consent::OwnDevice{}, 2},
      {"someone else's", std::nullopt, {true, false}, consent::SomeoneElsesDevice{7200}, 2},
      {"second question timed out", std::nullopt, {true}, consent::SomeoneElsesDevice{7200}, 2},
      {"first question timed out", std::nullopt, {}, consent::Declined{}, 1},
      {"requested time allowed", 1800u, {true}, consent::SomeoneElsesDevice{1800}, 1},
      {"requested time declined", 1800u, {false}, consent::Declined{}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script script{c.answers, {}, {}};
    EXPECT_EQ(run_consent("iPad", "123 456", c.requested, script.ports(), UiLanguage::English),
              c.expected);
    ASSERT_EQ(script.asked.size(), c.questions);
    EXPECT_EQ(script.asked[0], consent_question_text("iPad", "123 456", c.requested, UiLanguage::English));
    if (c.questions == 2) {
      EXPECT_EQ(script.asked[1], consent_own_device_text("iPad", UiLanguage::English));
    }
  }
}

TEST(ConsentDialog, FlowLogsAndAnnouncesBeforeAsking) {
  Script script{{true, true}, {}, {}};
  run_consent("Evil\nname", "000 111", std::nullopt, script.ports(), UiLanguage::English);
  const std::vector<std::string> expected = {
      "log pairing request from Evil\\x0aname",
      "balloon “Evil\nname” wants to connect. Please check the number on screen.",
      "beep",
      "ask",
      "log pairing answered: yes",
      "ask",
  };
  EXPECT_EQ(script.events, expected);

  Script no{{false}, {}, {}};
  run_consent("iPad", "000 111", std::nullopt, no.ports(), UiLanguage::English);
  EXPECT_EQ(no.events.back(), "log pairing answered: no");
}

}  // namespace
}  // namespace pellux::host::platform
