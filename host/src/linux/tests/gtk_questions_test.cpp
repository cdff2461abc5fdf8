#include "linux/gtk_questions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "linux/tests/gtk_desktop_fixture.h"

namespace pellux::host::linux_desktop {
namespace {

using namespace std::chrono_literals;
using testing::find_window;
using testing::pump_until;

constexpr std::string_view kTitle = "Pellux Remote: question test";

// Asks on a thread of its own, as the pairing's consent thread does.
class AskingThread {
 public:
  AskingThread(const GtkQuestions& questions, std::string text)
      : thread_([this, &questions, text] {
          answer_ = questions.ask(text, kTitle);
          done_ = true;
        }) {}
  ~AskingThread() {
    // A failed test may leave the question open: let its time-out end it.
    pump_until([this] { return done_.load(); }, 30s);
    thread_.join();
  }
  bool done() const { return done_; }
  bool answer() const { return answer_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> answer_{false};
  std::thread thread_;
};

GtkWidget* response_button(GtkWindow* dialog, int response) {
  return gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
}

TEST(GtkQuestions, AnsweredFromAnotherThreadByClicking) {
  PELLUX_GTK_DESKTOP();
  const GtkQuestions questions(30s);
  for (const int response : {GTK_RESPONSE_YES, GTK_RESPONSE_NO}) {
    SCOPED_TRACE(response);
    AskingThread asker(questions, "Allow “Phone”?");
    GtkWindow* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = find_window(kTitle)) != nullptr; }));
    EXPECT_FALSE(asker.done());  // the asker waits for the answer
    ASSERT_TRUE(testing::click(response_button(dialog, response)));
    ASSERT_TRUE(pump_until([&] { return asker.done(); }));
    EXPECT_EQ(asker.answer(), response == GTK_RESPONSE_YES);
    EXPECT_EQ(find_window(kTitle), nullptr);  // the dialog is gone
  }
}

TEST(GtkQuestions, DialogIsUrgentNotModalAndDefaultsToNo) {
  PELLUX_GTK_DESKTOP();
  const GtkQuestions questions(30s);
  AskingThread asker(questions, "A question with a %s and a %n in it");
  GtkWindow* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] { return (dialog = find_window(kTitle)) != nullptr; }));
  EXPECT_TRUE(gtk_window_get_urgency_hint(dialog));
  EXPECT_FALSE(gtk_window_get_modal(dialog));
  GtkWidget* no = response_button(dialog, GTK_RESPONSE_NO);
  ASSERT_NE(no, nullptr);
  EXPECT_TRUE(gtk_widget_has_default(no));
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  EXPECT_STREQ(text, "A question with a %s and a %n in it");  // the text is not a format
  g_free(text);
  // Return answers with the default: No.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  ASSERT_TRUE(pump_until([&] { return asker.done(); }));
  EXPECT_FALSE(asker.answer());
}

TEST(GtkQuestions, UnansweredCountsAsNoAfterTheTimeOut) {
  PELLUX_GTK_DESKTOP();
  const GtkQuestions questions(400ms);
  AskingThread asker(questions, "Left alone");
  ASSERT_TRUE(pump_until([&] { return find_window(kTitle) != nullptr; }));
  ASSERT_TRUE(pump_until([&] { return asker.done(); }, 10s));
  EXPECT_FALSE(asker.answer());
  EXPECT_EQ(find_window(kTitle), nullptr);
}

TEST(GtkQuestions, ClosingTheDialogIsNo) {
  PELLUX_GTK_DESKTOP();
  const GtkQuestions questions(30s);
  AskingThread asker(questions, "Closed");
  GtkWindow* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] { return (dialog = find_window(kTitle)) != nullptr; }));
  gtk_window_close(dialog);
  ASSERT_TRUE(pump_until([&] { return asker.done(); }));
  EXPECT_FALSE(asker.answer());
}

TEST(GtkQuestions, AskedOnTheMainThreadKeepsTheLoopRunning) {
  PELLUX_GTK_DESKTOP();
  const GtkQuestions questions(30s);
  // The loop that the question's nested loop must keep running: it finds the dialog and
  // answers Yes by clicking, as the user would while the tray's timers go on.
  int ticks = 0;
  struct Ctx {
    int* ticks;
    bool clicked = false;
  } ctx{&ticks};
  const guint timer = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Ctx*>(data);
        ++*c->ticks;
        if (!c->clicked) {
          if (GtkWindow* dialog = find_window(kTitle)) {
            c->clicked = true;
            int x = 0;
            int y = 0;
            GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
            if (testing::widget_centre(yes, x, y) && gtk_widget_get_allocated_width(yes) > 1) {
              // Spawned, not waited for: this callback runs inside the nested loop.
              const std::string command = "xdotool mousemove --sync " + std::to_string(x) + " " +
                                          std::to_string(y) + " click 1";
              g_spawn_command_line_async(command.c_str(), nullptr);
            } else {
              c->clicked = false;
            }
          }
        }
        return G_SOURCE_CONTINUE;
      },
      &ctx);
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));  // the main thread owns its loop
  const bool answer = questions.ask("On the main thread", kTitle);
  g_main_context_release(context);
  g_source_remove(timer);
  // The click was made by a timer of the outer loop and handled by the dialog: both ran
  // while ask() held the main thread.
  EXPECT_TRUE(answer);
  EXPECT_GE(ticks, 1);
}

}  // namespace
}  // namespace pellux::host::linux_desktop
