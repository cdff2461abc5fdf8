/*
 * Builds the X server, the session bus and the GTK connection that the tests of one process share,
 * and drives widgets on them. The main loop runs only while a helper pumps it, so waiting goes
 * through pump_until(). xdotool() relies on that twice: GTK handles the injected input, and the
 * child watch reports the exit, during the same wait. click() waits for the layout, turns the
 * widget's place into screen coordinates and hands them to xdotool().
 */
#include "linux/tests/gtk_desktop_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "linux/tests/x11_xvfb_fixture.h"

namespace pellux::host::linux_desktop::testing {

namespace {

bool on_path(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

pid_t bus_pid = -1;

void end_bus() {
  // The test for a positive pid matters: kill() with 0 signals the whole process group, and with
  // -1 every process it may reach.
  if (bus_pid > 0) kill(bus_pid, SIGTERM);
}

// dbus-daemon forks into the background and prints its address and pid.
std::optional<std::string> start_private_bus() {
  // With --fork the command returns while the bus lives on outside this process's children, so the
  // printed pid is the only handle for ending it.
  FILE* out = popen("dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1", "r");
  if (out == nullptr) return std::nullopt;
  char address[512] = {};
  char pid[32] = {};
  const bool ok = std::fgets(address, sizeof address, out) != nullptr &&
                  std::fgets(pid, sizeof pid, out) != nullptr;
  pclose(out);
  if (!ok) return std::nullopt;
  bus_pid = static_cast<pid_t>(std::atoi(pid));
  std::atexit(end_bus);
  // fgets keeps the line end, which must not get into the environment variable.
  std::string a(address);
  while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
  return a;
}

TestDesktop* start_desktop() {
  // Static, so the server outlives this call and stays up for the GTK connection.
  static std::optional<linux_x11::testing::Xvfb> server;
  auto started = linux_x11::testing::Xvfb::start({});
  if (!started) {
    ADD_FAILURE() << started.error();
    return nullptr;
  }
  server.emplace(std::move(*started));
  auto bus = start_private_bus();
  if (!bus) {
    ADD_FAILURE() << "the private session bus did not start";
    return nullptr;
  }
  // GTK reads these while it opens the display, so they are all set before gtk_init_check.
  setenv("DISPLAY", server->display().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus for the test's windows
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // A scale factor would shift the pixel positions that the tests compare.
  unsetenv("GDK_SCALE");
  if (!gtk_init_check(nullptr, nullptr)) {
    ADD_FAILURE() << "GTK could not open " << server->display();
    return nullptr;
  }
  static TestDesktop desktop{server->display(), *bus};
  return &desktop;
}

}  // namespace

bool desktop_tools_installed() {
  static const bool installed = on_path("Xvfb") && on_path("xdotool") && on_path("dbus-daemon");
  return installed;
}

const TestDesktop* test_desktop() {
  // A failed start is remembered too: later calls get null at once and do not try again.
  static TestDesktop* desktop = start_desktop();
  return desktop;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Does not block, so `done` and the deadline are looked at after each round; the 2 ms sleep
    // comes only when nothing was dispatched.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

GtkWindow* find_window(std::string_view title) {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    const char* t = gtk_window_get_title(window);
    if (t != nullptr && title == t && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      found = window;
      break;
    }
  }
  g_list_free(windows);
  return found;
}

namespace {

struct ButtonSearch {
  std::string_view label;
  GtkWidget* found = nullptr;
};

void search_button(GtkWidget* widget, gpointer data) {
  auto* s = static_cast<ButtonSearch*>(data);
  // gtk_container_forall cannot be stopped early, so after a hit the remaining widgets return
  // here.
  if (s->found != nullptr) return;
  if (GTK_IS_BUTTON(widget)) {
    const char* l = gtk_button_get_label(GTK_BUTTON(widget));
    if (l != nullptr && s->label == l) {
      s->found = widget;
      return;
    }
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), search_button, s);
}

}  // namespace

GtkWidget* find_button(GtkWidget* root, std::string_view label) {
  ButtonSearch s{label};
  search_button(root, &s);
  return s.found;
}

bool widget_centre(GtkWidget* widget, int& x, int& y) {
  if (!gtk_widget_get_mapped(widget)) return false;
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr) return false;
  GtkAllocation a{};
  gtk_widget_get_allocation(widget, &a);
  int ox = 0;
  int oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  // The allocation of a widget without a GdkWindow of its own, such as a button, is relative to
  // the window it sits in. Origin 100, offset 20 and width 80 give x = 160.
  x = ox + a.x + a.width / 2;
  y = oy + a.y + a.height / 2;
  return true;
}

namespace {

void on_child_exit(GPid pid, gint status, gpointer data) {
  *static_cast<int*>(data) = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  g_spawn_close_pid(pid);
}

}  // namespace

bool xdotool(const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>("xdotool"));
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  // The child must be left unreaped, or the watch below could not collect its status.
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, &error)) {
    ADD_FAILURE() << "xdotool: " << error->message;
    g_error_free(error);
    return false;
  }
  int status = -1;
  g_child_watch_add(pid, on_child_exit, &status);
  if (!pump_until([&status] { return status >= 0; })) {
    // The watch still points at the local `status`, so after the kill the loop runs on for it to
    // fire.
    kill(pid, SIGKILL);
    pump_until([&status] { return status >= 0; }, std::chrono::seconds(2));
    return false;
  }
  return status == 0;
}

bool click_at(int x, int y) {
  // --sync holds the click back until the pointer has moved.
  return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

bool click(GtkWidget* widget) {
  // Mapped widgets get their size in the next layout pass; wait for it.
  int x = 0;
  int y = 0;
  if (!pump_until([&] { return widget_centre(widget, x, y) && gtk_widget_get_allocated_width(widget) > 1; })) {
    return false;
  }
  gdk_display_sync(gdk_display_get_default());
  pump_for(std::chrono::milliseconds(50));
  // Measured again, as the window may have moved during the pause.
  widget_centre(widget, x, y);
  return click_at(x, y);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    execvp(args[0], args.data());
    // _exit skips the atexit handlers copied by fork; end_bus among them would stop the bus the
    // tests still use. started() is true even in this case, since it only tells that fork
    // succeeded.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Up to 200 × 10 ms = 2 s to end by itself. Either way waitpid collects the child, so no zombie
  // stays behind.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace pellux::host::linux_desktop::testing
