// The private desktop of the GTK tests: one Xvfb (x11_xvfb_fixture.h), GTK opened on it, and
// a private session bus, started by the first test that asks and kept until the process
// ends (GTK cannot open a second display). Nothing reaches the user's display or bus:
// DISPLAY and DBUS_SESSION_BUS_ADDRESS are replaced before GTK starts. The helpers drive the
// widgets as a person would, clicking with xdotool (XTEST) at their place on the screen.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellux::host::linux_desktop::testing {

struct TestDesktop {
  std::string display;      // ":N"
  std::string bus_address;  // the private session bus
};

// The desktop, started on first use; null (after reporting a failure) when it cannot start.
const TestDesktop* test_desktop();
bool desktop_tools_installed();  // Xvfb, xdotool, dbus-daemon

#define PELLUX_GTK_DESKTOP()                                                                  \
  if (!::pellux::host::linux_desktop::testing::desktop_tools_installed()) {                   \
    GTEST_SKIP() << "the GTK tests need Xvfb, xdotool and dbus-daemon (Debian packages xvfb, " \
                    "xdotool, dbus)";                                                         \
  }                                                                                           \
  ASSERT_NE(::pellux::host::linux_desktop::testing::test_desktop(), nullptr)

// Runs the main loop until `done` holds or `limit` has passed; returns `done()`.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));
void pump_for(std::chrono::milliseconds time);

// The visible toplevel window with this title, or null.
GtkWindow* find_window(std::string_view title);
// The first button (depth first) with this label under `root`, or null.
GtkWidget* find_button(GtkWidget* root, std::string_view label);

// The widget's centre in root-window coordinates.
bool widget_centre(GtkWidget* widget, int& x, int& y);
// Runs xdotool with these arguments while the main loop keeps running; true when it
// exited with 0 within 10 s.
bool xdotool(const std::vector<std::string>& args);
// Moves the pointer to the widget's centre and clicks the left button there.
bool click(GtkWidget* widget);
bool click_at(int x, int y);

// A child process of the test, ended (SIGTERM, then SIGKILL) when this ends.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

}  // namespace pellux::host::linux_desktop::testing
