/*
 * Puts the pairing questions on a real GTK display, one table row per run. The question is asked
 * on a second thread, since the call returns only once it is settled. Meanwhile the test thread
 * pumps the main loop, finds each dialog by its title and clicks it or lets it time out. Once the
 * second thread is done, its answer, the log and the balloon are compared with the row.
 */
#include "linux/gtk_consent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "i18n/tr.h"
#include "linux/tests/gtk_desktop_fixture.h"
#include "linux/tests/x11_xvfb_fixture.h"

namespace pellux::host::linux_desktop {
namespace {

using namespace std::chrono_literals;
using testing::find_window;
using testing::pump_until;

// What the user does with each question: click Yes, click No, or leave it alone.
enum class Act { kYes, kNo, kLeave };

struct Case {
  const char* what;
  // Empty lets the second question decide: Yes then No gives SomeoneElsesDevice{7200}. With 1800 a
  // single Yes settles it as SomeoneElsesDevice{1800}, so that row has one act.
  std::optional<std::uint32_t> requested;
  std::vector<Act> acts;  // one per question asked
  platform::ConsentAnswer expected;
  const char* answered_line;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class GtkConsentFlow : public ::testing::TestWithParam<Case> {};

TEST_P(GtkConsentFlow, AnsweredByThePersonAtThePc) {
  PELLUX_GTK_DESKTOP();
  const Case& c = GetParam();
  linux_x11::testing::LogCapture log;
  std::mutex mutex;
  std::vector<std::string> balloons;
  // Left alone, a question ends after its (shortened) time-out.
  const GtkConsent consent(GtkQuestions(1500ms), [&](std::string_view title, std::string_view text) {
    std::lock_guard lock(mutex);
    balloons.push_back(std::string(title) + "|" + std::string(text));
  });

  // Set after `answer` is written. The test reads `answer` only after seeing this and joining, so
  // `answer` itself needs no lock.
  std::atomic<bool> done{false};
  platform::ConsentAnswer answer;
  std::thread consent_thread([&] {
    answer = consent.pairing_consent("Anna’s iPhone", "482 913", c.requested);
    done = true;
  });

  const std::string title = i18n::tr(msg::kConsentTitle);
  for (std::size_t i = 0; i < c.acts.size(); ++i) {
    SCOPED_TRACE(i);
    GtkWindow* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = find_window(title)) != nullptr; }));
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    // The property is handed out as a copy to be freed here, and a std::string must not be built
    // from null.
    const std::string shown = text != nullptr ? text : "";
    g_free(text);
    EXPECT_NE(shown.find(i == 0 ? "482 913" : "your own device"), std::string::npos) << shown;
    if (c.acts[i] == Act::kLeave) {
      // 10 s leaves ample room for the 1.5 s time-out.
      ASSERT_TRUE(pump_until([&] { return find_window(title) != dialog; }, 10s));
      continue;
    }
    const int response = c.acts[i] == Act::kYes ? GTK_RESPONSE_YES : GTK_RESPONSE_NO;
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    ASSERT_TRUE(testing::click(button));
    // Both questions share one title, so the dialog's pointer tells them apart. The wait ends when
    // no such window is left or when the next question is already showing.
    ASSERT_TRUE(pump_until([&] { return find_window(title) != dialog; }));
  }
  ASSERT_TRUE(pump_until([&] { return done.load(); }, 15s));
  consent_thread.join();

  EXPECT_EQ(answer, c.expected);
  EXPECT_TRUE(log.contains("pairing request from Anna’s iPhone"));
  EXPECT_TRUE(log.contains(c.answered_line));
  std::lock_guard lock(mutex);
  // One balloon per request, even when two questions were asked.
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0], "Pellux Remote|" + i18n::tr(msg::kConsentBalloon, {"Anna’s iPhone"}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GtkConsentFlow,
    ::testing::Values(
        Case{"own device", std::nullopt, {Act::kYes, Act::kYes}, platform::consent::OwnDevice{},
             "pairing answered: yes"},
        Case{"someone else's", std::nullopt, {Act::kYes, Act::kNo},
             platform::consent::SomeoneElsesDevice{7200}, "pairing answered: yes"},
        Case{"declined", std::nullopt, {Act::kNo}, platform::consent::Declined{}, "pairing answered: no"},
        Case{"left alone", std::nullopt, {Act::kLeave}, platform::consent::Declined{},
             "pairing answered: no"},
        Case{"own device question left alone", std::nullopt, {Act::kYes, Act::kLeave},
             platform::consent::SomeoneElsesDevice{7200}, "pairing answered: yes"},
        Case{"requested time", 1800u, {Act::kYes}, platform::consent::SomeoneElsesDevice{1800},
             "pairing answered: yes"}),
    [](const ::testing::TestParamInfo<Case>& param) {
      // gtest takes only letters, digits and underscores in these names, and they must differ:
      // "someone else's" becomes "someone_else_s".
      std::string name = param.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace pellux::host::linux_desktop
