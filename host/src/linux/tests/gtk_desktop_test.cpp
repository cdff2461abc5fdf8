// The desktop loop end to end: the host's state with a real settings file, the loop of
// pellux-host, an XEmbed tray host (trayer) holding the icon, and xdotool clicking as the
// PC's user would.
#include "linux/gtk_desktop.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>

#include "linux/gtk_countdown.h"
#include "linux/gtk_tray_xembed.h"
#include "linux/tests/gtk_desktop_fixture.h"
#include "linux/tests/x11_xvfb_fixture.h"
#include "store/tests/test_support.h"
#include "support/fake_platform.h"

namespace pellux::host::linux_desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

store::HostKey test_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(9);
  return store::HostKey::from_seed(seed);
}

class GtkDesktopLoop : public ::testing::Test {
 protected:
  // Has to run before GtkDesktop::run(), since `state_` is null until then. The state and the test
  // share one store, so the test sees through `store_` what the desktop changes.
  void make_state(store::Settings initial) {
    store_ = std::make_shared<store::SettingsStore>(folder_.path(), std::move(initial),
                                                    store::system_unix_seconds, fake_.protection());
    state_ = std::make_shared<session::HostState>(store_, "1111 2222 3333",
                                                  std::make_shared<test_support::FakePlatform>(),
                                                  test_key(), 47800);
  }
  // Reads the file afresh on each call, so a check on it covers what was written to disk and not
  // just the settings in memory.
  std::string settings_file() const { return store::testing::read_text(folder_.path() / "settings.json"); }

  DesktopOptions options(TrayKind kind) {
    DesktopOptions o;
    o.notify = [this](std::string_view title, std::string_view text) {
      notes_.push_back(std::string(title) + "|" + std::string(text));
    };
    o.tray_kind = kind;
    o.question_timeout = 30s;
    // Kept inside the temporary folder, away from the user's own autostart entries.
    o.autostart_folder = folder_.path() / "autostart";
    o.executable = "/opt/pellux/pellux-host";
    return o;
  }

  // Members are destroyed in reverse order, so the state and the store go before the protection
  // and the folder they were built with.
  store::testing::TempFolder folder_;
  store::testing::FakeProtection fake_;
  std::shared_ptr<store::SettingsStore> store_;
  std::shared_ptr<session::HostState> state_;
  std::vector<std::string> notes_;
};

// Steps run by a timer of the loop under test, one after the other; each returns true once
// done. A step that has not finished within the limit ends the loop and fails the test.
class Script {
 public:
  using Step = std::function<bool()>;
  Script(GtkDesktop& desktop, std::vector<std::pair<std::string, Step>> steps)
      : desktop_(desktop), steps_(std::move(steps)), deadline_(std::chrono::steady_clock::now() + 30s) {
    // The steps begin only when desktop.run() turns the main loop, but the 30 s count from here
    // and cover all steps together, not each one.
    timer_ = g_timeout_add(50, &Script::tick, this);
  }
  ~Script() {
    // Needed when the last step ends the loop: the timer is then still registered and would later
    // call into a destroyed Script.
    if (timer_ != 0) g_source_remove(timer_);
  }
  // Set only when a step runs out of time. It is also empty if the loop ended before all steps had
  // run, so a test needs checks of its own on the outcome.
  const std::string& failed_at() const { return failed_; }

 private:
  static gboolean tick(gpointer data) {
    auto* s = static_cast<Script*>(data);
    if (s->next_ == s->steps_.size()) {
      // Cleared wherever the callback removes its own source, so that the destructor does not
      // remove it a second time.
      s->timer_ = 0;
      return G_SOURCE_REMOVE;
    }
    // At most one step finishes per tick, which gives GTK time to handle its effects before the
    // next. An unfinished step is called again, so a step that clicks must return true as soon as
    // it has clicked, or it would click twice.
    if (s->steps_[s->next_].second()) {
      ++s->next_;
    } else if (std::chrono::steady_clock::now() > s->deadline_) {
      s->failed_ = s->steps_[s->next_].first;
      s->timer_ = 0;
      // Makes run() return, so the test can report the stuck step instead of hanging.
      s->desktop_.quit();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  GtkDesktop& desktop_;
  std::vector<std::pair<std::string, Step>> steps_;
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  guint timer_ = 0;
  std::string failed_;
};

// xdotool is started and not waited for: the loop under test must keep running.
void click_async(int x, int y) {
  const std::string command =
      "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  g_spawn_command_line_async(command.c_str(), nullptr);
}

GtkWidget* menu_item(GtkWidget* menu, std::string_view label) {
  // No menu is open yet, or it has closed again; the caller takes null as "try later".
  if (menu == nullptr) return nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* found = nullptr;
  for (GList* i = items; i != nullptr; i = i->next) {
    const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
    if (l != nullptr && label == l) found = GTK_WIDGET(i->data);
  }
  g_list_free(items);
  return found;
}

// Clicks the entry of the open popup menu once it is laid out.
bool click_menu_entry(GtkTray* tray, std::string_view label) {
  GtkWidget* item = menu_item(tray->menu(), label);
  int x = 0;
  int y = 0;
  // A width of 1 is what a widget has before its first layout, and its centre would be wrong.
  // Returning false makes the script ask again 50 ms later.
  if (item == nullptr || !testing::widget_centre(item, x, y) || gtk_widget_get_allocated_width(item) < 2) {
    return false;
  }
  click_async(x, y);
  return true;
}

// Clicks the tray icon once the tray host has embedded it.
bool click_icon(GtkTray* tray) {
  const XEmbedIcon* icon = tray->xembed_icon();
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  // The order counts: the geometry is asked for only once the icon is embedded, and `w` is valid
  // only after geometry() has succeeded.
  if (icon == nullptr || !icon->embedded() || !icon->geometry(x, y, w, h) || w < 1) return false;
  // An icon at x = 1000 with width 24 is clicked at 1012.
  click_async(x + w / 2, y + h / 2);
  return true;
}

bool has_tool(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(GtkDesktopLoop, TrayMenuChangesTheSettingsFileAndQuitEndsTheLoop) {
  PELLUX_GTK_DESKTOP();
  if (!has_tool("trayer")) GTEST_SKIP() << "trayer (an XEmbed tray host, Debian package trayer) is missing";
  linux_x11::testing::LogCapture log;
  store::Settings initial;
  // Starts as true, so the `false` awaited in the file can come only from the menu click.
  initial.receive_files = true;
  make_state(initial);
  // Started after the desktop macro, because the child inherits DISPLAY as it is at the fork and
  // has to land on the private server.
  testing::ChildProcess trayer({"trayer", "--expand", "false", "--widthtype", "request"});
  ASSERT_TRUE(trayer.started());

  GtkDesktop desktop(options(TrayKind::kXEmbed));
  GtkTray* tray = nullptr;
  // Declared after the desktop, so its timer is gone before the desktop is destroyed. The first
  // step fills `tray` for the later ones, which dereference it. The second icon click also waits
  // until menu() is null, so that it does not meet the first menu still open.
  Script script(desktop, {
      {"the tray exists", [&] { return (tray = desktop.tray()) != nullptr; }},
      {"click the embedded icon", [&] { return click_icon(tray); }},
      {"click “Allow receiving files”", [&] { return click_menu_entry(tray, "Allow receiving files"); }},
      {"the file says so", [&] { return settings_file().find("\"receive_files\": false") != std::string::npos; }},
      {"click the icon again", [&] { return tray->menu() == nullptr && click_icon(tray); }},
      {"click “Quit Pellux Remote”", [&] { return click_menu_entry(tray, "Quit Pellux Remote"); }},
  });
  // Blocks while the steps run inside it, until the quit entry is clicked or the script gives up.
  const StopReason reason = desktop.run(state_, folder_.path());
  ASSERT_EQ(script.failed_at(), "") << "stuck at: " << script.failed_at() << "\n" << log.text();
  EXPECT_EQ(reason, StopReason::kQuit);
  EXPECT_FALSE(store_->snapshot().receive_files);
  // These lines show that the change came by way of the icon and its menu.
  EXPECT_TRUE(log.contains("tray click 514"));
  EXPECT_TRUE(log.contains("tray menu command 19"));
  EXPECT_TRUE(log.contains("tray menu command 15"));
  ASSERT_FALSE(notes_.empty());
  EXPECT_EQ(notes_[0], "Pellux Remote is running|Host ID 1111 2222 3333\nOpen Pellux Remote on your "
                       "iPhone or iPad. This computer will appear automatically on the same network.");
}

TEST_F(GtkDesktopLoop, CountdownShowsARunningGrantAndEndNowRevokesIt) {
  PELLUX_GTK_DESKTOP();
  store::Settings initial;
  // 600 s is far beyond the script's 30 s, so this grant cannot run out by itself and only the
  // button can remove it. The second device has no end and must survive.
  initial.trusted.push_back({std::string(64, 'a'), "Helper", store::system_unix_seconds() + 600});
  initial.trusted.push_back({std::string(64, 'b'), "Own phone", std::nullopt});
  make_state(initial);

  GtkDesktop desktop(options(TrayKind::kStatusNotifier));
  Script script(desktop, {
      {"the countdown is shown", [&] {
         // Checked from the outside in, because the countdown and its window may not exist yet in
         // the first ticks.
         return desktop.countdown() != nullptr && desktop.countdown()->window() != nullptr &&
                gtk_widget_get_visible(desktop.countdown()->window());
       }},
      {"press “End Now”", [&] {
         // Emits the signal directly, since the countdown ignores clicks that arrive through
         // XTEST.
         gtk_button_clicked(GTK_BUTTON(desktop.countdown()->end_now_button()));
         return true;
       }},
      {"the countdown is hidden", [&] { return !gtk_widget_get_visible(desktop.countdown()->window()); }},
      {"quit", [&] {
         desktop.quit();
         return true;
       }},
  });
  desktop.run(state_, folder_.path());
  ASSERT_EQ(script.failed_at(), "") << "stuck at: " << script.failed_at();
  const store::Settings after = store_->snapshot();
  // An ASSERT, because the next line indexes the first entry.
  ASSERT_EQ(after.trusted.size(), 1u);
  EXPECT_EQ(after.trusted[0].name, "Own phone");
  EXPECT_NE(settings_file().find("Own phone"), std::string::npos);
  EXPECT_EQ(settings_file().find("Helper"), std::string::npos);
}

TEST_F(GtkDesktopLoop, SigtermEndsTheLoop) {
  PELLUX_GTK_DESKTOP();
  make_state({});
  GtkDesktop desktop(options(TrayKind::kStatusNotifier));
  Script script(desktop, {
      {"the tray exists", [&] { return desktop.tray() != nullptr; }},
      {"SIGTERM", [&] {
         // SIGTERM would by default end the whole test process, so it is sent only from inside the
         // running loop and after the tray exists.
         kill(getpid(), SIGTERM);
         return true;
       }},
  });
  EXPECT_EQ(desktop.run(state_, folder_.path()), StopReason::kSigterm);
  EXPECT_EQ(script.failed_at(), "");
}

}  // namespace
}  // namespace pellux::host::linux_desktop
