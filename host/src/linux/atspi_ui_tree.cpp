#include "linux/atspi_ui_tree.h"

// atspi-gmain.h relies on the declarations of atspi.h.
#include <atspi/atspi.h>
#include <atspi/atspi-gmain.h>
#include <fmt/format.h>
#include <glib.h>

#include <exception>
#include <future>
#include <utility>

#include "common/thread_name.h"
#include "linux/atspi_element.h"
#include "linux/atspi_handles.h"

namespace pellux::host::linux_desktop {
namespace {

using Clock = std::chrono::steady_clock;
using Result = std::expected<platform::UiTree, std::string>;

std::string cannot_start(std::string_view reason) {
  return fmt::format(fmt::runtime(kCannotStartUiAutomation), reason);
}

std::string cannot_read_window(std::string_view reason) {
  return fmt::format(fmt::runtime(kCannotReadWindow), reason);
}

// The context libatspi dispatches its connections on. libatspi keeps pointing at it once
// told, so it lives as long as the process.
GMainContext* atspi_context() {
  static GMainContext* const context = g_main_context_new();
  return context;
}

// libatspi's connection as this process uses it; touched only on "vc-atspi". Kept for the
// process's life like libatspi's own state (never destroyed at exit, when GLib may be gone).
struct Connection {
  bool ready = false;
  GObjectPtr<AtspiAccessible> desktop;
};

Connection& connection() {
  static Connection* const c = new Connection;
  return *c;
}

std::expected<void, std::string> connect() {
  Connection& c = connection();
  if (c.ready) return {};
  // atspi_init marks itself done even when it found no bus, and every later call then ends
  // the process (g_error). So the bus is looked up first: atspi_get_a11y_bus keeps a
  // connection it made and gives nothing, with nothing remembered, when there is no bus,
  // which lets the next request try again.
  if (!atspi_get_a11y_bus()) {
    return std::unexpected(
        cannot_start("the accessibility bus is not reachable (is at-spi-bus-launcher running?)"));
  }
  // No start-up allowance: libatspi gives an application that registered within the last
  // 15 s that long to answer each call.
  atspi_set_timeout(static_cast<gint>(kAtspiCallTimeout.count()), 0);
  if (atspi_init() > 1) return std::unexpected(cannot_start("atspi_init failed"));
  atspi_set_main_context(atspi_context());
  GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return std::unexpected(cannot_start("the accessibility registry does not answer"));
  c.desktop = std::move(desktop);
  c.ready = true;
  return {};
}

// libatspi attaches an application's direct connection to the default main context, when
// it first meets the application and again on every call over it. Between requests the
// connection is moved back to ours: "vc-atspi" then dispatches what arrives on it, and the
// time-out of a call that got no answer fires there, which frees what libatspi left
// pending for it (nothing else ever would if no one runs the default context).
void keep_on_atspi_context(AtspiAccessible* accessible) {
  AtspiObject* object = accessible ? ATSPI_OBJECT(accessible) : nullptr;
  if (object && object->app && object->app->bus) {
    atspi_dbus_connection_setup_with_g_main(object->app->bus, atspi_context());
  }
}

// Calls keep_on_atspi_context when the scope ends, after the last call of the scope.
class KeepOnAtspiContext {
 public:
  explicit KeepOnAtspiContext(AtspiAccessible* accessible) : accessible_(accessible) {}
  ~KeepOnAtspiContext() { keep_on_atspi_context(accessible_); }
  KeepOnAtspiContext(const KeepOnAtspiContext&) = delete;
  KeepOnAtspiContext& operator=(const KeepOnAtspiContext&) = delete;

 private:
  AtspiAccessible* accessible_;
};

struct ActiveWindow {
  GObjectPtr<AtspiAccessible> application;
  GObjectPtr<AtspiAccessible> window;
};

bool is_active(AtspiAccessible* window, AtspiCallGuard& guard) {
  GObjectPtr<AtspiStateSet> states(
      guard.call([&] { return atspi_accessible_get_state_set(window); },
                 static_cast<AtspiStateSet*>(nullptr)));
  return states && atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE);
}

// The first window, in the registry's order of applications, whose state set holds ACTIVE.
std::optional<ActiveWindow> find_active_window(AtspiAccessible* desktop) {
  const Clock::time_point deadline = Clock::now() + platform::kUiTreeBudget;
  AtspiCallGuard registry(kAtspiCallTimeout);
  const gint applications = registry.call(
      [&] { return atspi_accessible_get_child_count(desktop, nullptr); }, gint{0});
  for (gint i = 0; i < applications && Clock::now() < deadline; ++i) {
    GObjectPtr<AtspiAccessible> application(registry.call(
        [&] { return atspi_accessible_get_child_at_index(desktop, i, nullptr); },
        static_cast<AtspiAccessible*>(nullptr)));
    if (!application) continue;
    const KeepOnAtspiContext keep(application.get());
    // An application that does not answer is passed over, not waited for again.
    AtspiCallGuard guard(kAtspiCallTimeout);
    const gint windows = guard.call(
        [&] { return atspi_accessible_get_child_count(application.get(), nullptr); }, gint{0});
    for (gint j = 0; j < windows && !guard.given_up() && Clock::now() < deadline; ++j) {
      GObjectPtr<AtspiAccessible> window(guard.call(
          [&] { return atspi_accessible_get_child_at_index(application.get(), j, nullptr); },
          static_cast<AtspiAccessible*>(nullptr)));
      if (window && is_active(window.get(), guard)) {
        return ActiveWindow{std::move(application), std::move(window)};
      }
    }
  }
  return std::nullopt;
}

Result read_on_atspi_thread(platform::DesktopPoint origin) {
  if (auto connected = connect(); !connected) return std::unexpected(connected.error());
  AtspiAccessible* desktop = connection().desktop.get();
  // The tree and the ACTIVE state must be those of now, not what libatspi's cache kept from
  // an earlier request: each request starts with an empty cache and fills it as it reads.
  // (Turning the cache off instead, with ATSPI_CACHE_NONE, deadlocks libatspi 2.46: its
  // handler of an application's cache reply then makes a blocking call from inside the
  // connection's dispatch.)
  atspi_accessible_clear_cache(desktop);
  std::optional<ActiveWindow> active = find_active_window(desktop);
  if (!active) return std::unexpected(std::string(kNoForegroundWindow));
  const KeepOnAtspiContext keep(active->application.get());

  AtspiCallGuard guard(kAtspiCallTimeout);
  {
    // The one read that fails the request: an application that is gone, or does not
    // answer, has no window to show.
    GErrorSlot error;
    guard.call([&] { return atspi_accessible_get_role(active->window.get(), error.out()); },
               ATSPI_ROLE_INVALID);
    if (error.failed()) return std::unexpected(cannot_read_window(error.message()));
  }
  {
    // The walk's first step, as UI Automation's walker is made before it: a window whose
    // children can't be listed has no tree to give, which a tree of one bare node would hide.
    GErrorSlot error;
    guard.call([&] { return atspi_accessible_get_child_count(active->window.get(), error.out()); },
               gint{-1});
    if (error.failed()) {
      return std::unexpected(fmt::format(fmt::runtime(kCannotReadInterface), error.message()));
    }
  }
  platform::UiTree result;
  // The window's title, as UI Automation gives the foreground window's name; a window
  // without one is named after its application.
  result.app = accessible_name(active->window.get(), guard).value_or("");
  if (result.app.empty()) {
    result.app = accessible_name(active->application.get(), guard).value_or("");
  }
  AtspiElement root(std::move(active->window), nullptr, 0, 0, guard);
  result.tree = platform::walk_ui_tree(root, origin, [] { return Clock::now(); });
  return result;
}

struct Request {
  platform::DesktopPoint origin;
  std::promise<Result> answer;
};

gboolean serve(gpointer data) {
  auto* request = static_cast<Request*>(data);
  Result result = std::unexpected(std::string("ui tree: internal error"));
  try {
    result = read_on_atspi_thread(request->origin);
  } catch (const std::exception& e) {
    result = std::unexpected(fmt::format("ui tree: {}", e.what()));
  } catch (...) {
  }
  request->answer.set_value(std::move(result));
  return G_SOURCE_REMOVE;
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

struct AtspiUiTree::Loop {
  Loop() : loop(g_main_loop_new(atspi_context(), FALSE)) {}
  ~Loop() { g_main_loop_unref(loop); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  GMainLoop* const loop;
};

AtspiUiTree::AtspiUiTree() : loop_(std::make_shared<Loop>()) {
  thread_ = std::thread([loop = loop_] {
    proto::set_current_thread_name("vc-atspi");
    g_main_loop_run(loop->loop);
  });
}

AtspiUiTree::~AtspiUiTree() {
  // Queued behind any request still waiting, so each of them is answered first.
  g_main_context_invoke(atspi_context(), quit, loop_->loop);
  thread_.join();
}

Result AtspiUiTree::read_ui_tree(platform::DesktopPoint main_display_origin) {
  auto* request = new Request{main_display_origin, {}};
  std::future<Result> answer = request->answer.get_future();
  g_main_context_invoke_full(atspi_context(), G_PRIORITY_DEFAULT, serve, request,
                             [](gpointer data) { delete static_cast<Request*>(data); });
  return answer.get();
}

}  // namespace pellux::host::linux_desktop
