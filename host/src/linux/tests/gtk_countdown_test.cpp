/*
 * Exercises the countdown window for running grants through its ports: the fixture supplies the
 * grants and a settable clock, and counts what each button triggers. A test changes `devices` or
 * `now`, calls refresh() and reads the label, the visibility or the counters. Buttons pressed by
 * emitting their signal reach their command, while a click sent by xdotool arrives through XTEST
 * and must be ignored.
 */
#include "linux/gtk_countdown.h"

#include <gtest/gtest.h>

#include <atomic>

#include "i18n/tr.h"
#include "linux/tests/gtk_desktop_fixture.h"
#include "linux/tests/x11_xvfb_fixture.h"

namespace pellux::host::linux_desktop {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

TEST(GtkCountdownDevices, OnlyTheXtestDeviceIsInjected) {
  for (const char* name : {"Virtual core XTEST pointer", "Virtual core XTEST keyboard"}) {
    EXPECT_TRUE(is_injected_device_name(name)) << name;
  }
  // "Virtual core pointer" lacks only the XTEST part of an injected name, and the empty name
  // counts as not injected.
  for (const char* name : {"Virtual core pointer", "Logitech USB Optical Mouse", "AT Translated Set 2 keyboard", ""}) {
    EXPECT_FALSE(is_injected_device_name(name)) << name;
  }
  EXPECT_FALSE(is_injected_event(nullptr));
}

// The grants and the clock of one test; the buttons' effects are recorded.
class GtkCountdownTest : public ::testing::Test {
 public:
  GtkCountdownTest() {
    // The ports read the fixture's members at call time, so a change to `devices` or `now` shows
    // at the next refresh.
    ports.devices = [this] { return devices; };
    ports.now = [this] { return now.load(); };
    ports.extend = [this] { ++extended; };
    ports.end_now = [this] {
      ++ended;
      devices.clear();
    };
    ports.make_permanent = [this] {
      ++made_permanent;
      // The device stays in the list but loses its end, so no countdown is left to show for it.
      for (auto& d : devices) d.expires_at.reset();
    };
    // Points into the fixture, which outlives the countdown because each test creates that as a
    // local.
    ports.open_dialogs = &open_dialogs;
  }

  std::string label_text(GtkCountdown& countdown) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(countdown.window()));
    // The label is the box's first child. The list belongs to the caller but the widgets in it do
    // not, so only the list is freed, after the text has been copied.
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    std::string text = gtk_label_get_text(GTK_LABEL(children->data));
    g_list_free(children);
    return text;
  }

  // Ends 300 s after `now`, which the label shows as 5:00.
  std::vector<platform::TrayDevice> devices{{"aa", "Helper", 1'700'000'300}};
  std::atomic<std::int64_t> now{1'700'000'000};
  int extended = 0;
  int ended = 0;
  int made_permanent = 0;
  std::atomic<int> open_dialogs{0};
  CountdownPorts ports;
};

TEST_F(GtkCountdownTest, AppearsTopRightCountsAndHidesWhenNoGrantIsLeft) {
  PELLUX_GTK_DESKTOP();
  GtkCountdown countdown(ports, GtkQuestions(30s));
  devices.clear();
  countdown.refresh();
  EXPECT_EQ(countdown.window(), nullptr);  // created on first use only

  devices = {{"aa", "Helper", 1'700'000'300}};
  countdown.refresh();
  ASSERT_NE(countdown.window(), nullptr);
  GtkWindow* window = GTK_WINDOW(countdown.window());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(countdown.window()); }));
  EXPECT_EQ(std::string(gtk_window_get_title(window)), i18n::tr(msg::kCountdownTitle));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  EXPECT_FALSE(gtk_window_get_deletable(window));
  EXPECT_EQ(gtk_window_get_default_widget(window), countdown.end_now_button());

  // Top right of the 1280 × 720 screen, 16 px in from both edges.
  GdkRectangle frame{};
  ASSERT_TRUE(pump_until([&] {
    gdk_window_get_frame_extents(gtk_widget_get_window(countdown.window()), &frame);
    return frame.width > 1;
  }));
  // The first frame with a real size may still be on its way to its place, so the loop runs a
  // little longer and the frame is read again.
  testing::pump_for(100ms);
  gdk_window_get_frame_extents(gtk_widget_get_window(countdown.window()), &frame);
  EXPECT_EQ(frame.x + frame.width, 1280 - 16);
  EXPECT_EQ(frame.y, 16);
  EXPECT_GE(frame.width, 380);

  EXPECT_NE(label_text(countdown).find("\n5:00 left."), std::string::npos) << label_text(countdown);
  // 300 - 61 = 239 s, shown as 3:59.
  now += 61;
  countdown.refresh();
  EXPECT_NE(label_text(countdown).find("\n3:59 left."), std::string::npos) << label_text(countdown);

  // The window manager's close is refused.
  gtk_window_close(window);
  testing::pump_for(100ms);
  EXPECT_TRUE(gtk_widget_get_visible(countdown.window()));

  // The clock now stands 361 s after the start, 61 s past the grant's end.
  now += 300;  // expired
  countdown.refresh();
  EXPECT_FALSE(gtk_widget_get_visible(countdown.window()));
}

TEST_F(GtkCountdownTest, ButtonsExtendEndAndMakePermanentAfterConfirmation) {
  PELLUX_GTK_DESKTOP();
  GtkCountdown countdown(ports, GtkQuestions(30s));
  countdown.refresh();
  ASSERT_NE(countdown.window(), nullptr);

  gtk_button_clicked(GTK_BUTTON(countdown.extend_button()));
  EXPECT_EQ(extended, 1);

  // "It’s My Device": asks first, with the open-dialog counter raised; No changes nothing.
  int seen_open_dialogs = -1;
  bool answer_yes = false;
  // A GLib timer takes a plain function and one pointer, so the lambda cannot capture. This struct
  // carries the pointers instead, and the locals behind them must live until the timer has removed
  // itself.
  struct Answer {
    GtkCountdownTest* self;
    int* seen;
    bool* yes;
  } answer{this, &seen_open_dialogs, &answer_yes};
  const auto answer_when_shown = [](gpointer data) -> gboolean {
    auto* a = static_cast<Answer*>(data);
    GtkWindow* dialog = testing::find_window("Pellux Remote");
    // The title alone is not enough: the window must also be a dialog. Until one is mapped the
    // timer tries again every 20 ms.
    if (dialog == nullptr || !GTK_IS_DIALOG(dialog)) return G_SOURCE_CONTINUE;
    *a->seen = a->self->open_dialogs.load();
    gtk_dialog_response(GTK_DIALOG(dialog), *a->yes ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
    return G_SOURCE_REMOVE;
  };
  // Makes this thread the owner of the default context, as it would be inside a callback of a
  // running main loop.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  // Set before the click, because the click returns only after the question is answered and
  // nothing else here would answer it.
  g_timeout_add(20, answer_when_shown, &answer);
  gtk_button_clicked(GTK_BUTTON(countdown.my_device_button()));
  EXPECT_EQ(seen_open_dialogs, 1);
  EXPECT_EQ(made_permanent, 0);
  EXPECT_EQ(open_dialogs.load(), 0);
  // After No the window takes input again.
  EXPECT_TRUE(gtk_widget_get_sensitive(countdown.window()));

  answer_yes = true;
  g_timeout_add(20, answer_when_shown, &answer);
  gtk_button_clicked(GTK_BUTTON(countdown.my_device_button()));
  g_main_context_release(g_main_context_default());
  EXPECT_EQ(made_permanent, 1);
  // No grant runs any more: the refresh after the command hid the window.
  EXPECT_FALSE(gtk_widget_get_visible(countdown.window()));

  // A new grant with 100 s left brings the hidden window back for the last button.
  devices = {{"bb", "Helper 2", 1'700'000'100}};
  countdown.refresh();
  gtk_button_clicked(GTK_BUTTON(countdown.end_now_button()));
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(gtk_widget_get_visible(countdown.window()));
}

TEST_F(GtkCountdownTest, InjectedClickIsIgnoredAndLogged) {
  PELLUX_GTK_DESKTOP();
  linux_x11::testing::LogCapture log;
  GtkCountdown countdown(ports, GtkQuestions(30s));
  countdown.refresh();
  ASSERT_NE(countdown.window(), nullptr);
  // xdotool clicks through XTEST, exactly as a remote session's injected input does.
  ASSERT_TRUE(testing::click(countdown.end_now_button()));
  // Waiting for the log line proves that the click reached the button. Without it, `ended` would
  // also be 0 if the click had missed or was still on its way.
  ASSERT_TRUE(pump_until([&] { return log.contains("countdown: ignored a remote (injected) click"); }));
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(gtk_widget_get_visible(countdown.window()));
}

}  // namespace
}  // namespace pellux::host::linux_desktop
