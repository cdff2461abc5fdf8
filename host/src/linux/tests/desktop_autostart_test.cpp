// The autostart entry: its Exec quoting as a pure rule, the setting in a temporary config
// folder, and the written entry started by GLib's own Desktop Entry launcher.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "desktop_bus_fixture.h"
#include "linux/desktop_autostart.h"

namespace pellux::host::linux_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ExecArgument, QuotesAndEscapesByTheDesktopEntryRules) {
  struct Case {
    std::string path;
    std::string exec;
  };
  const Case cases[] = {
      {"/usr/bin/pellux-host", R"("/usr/bin/pellux-host")"},
      {"/opt/Pellux Remote/pellux-host", R"("/opt/Pellux Remote/pellux-host")"},
      // A double quote: \" inside the quotes, its backslash then doubled as a string escape.
      {R"(/opt/a"b)", R"("/opt/a\\"b")"},
      // A literal backslash takes four, a literal '$' and '`' take "\\$" and "\\`".
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
      {"/opt/$HOME/x", R"("/opt/\\$HOME/x")"},
      {"/opt/`id`/x", R"("/opt/\\`id\\`/x")"},
      // Field codes are expanded after unquoting: '%' is doubled even inside the quotes.
      {"/opt/100%/%f", R"("/opt/100%%/%%f")"},
      {"/opt/it's; a & b|c*?#(~)<>", R"("/opt/it's; a & b|c*?#(~)<>")"},
      {"/opt/tab\there\nline", R"("/opt/tab\there\nline")"},
  };
  for (const Case& c : cases) EXPECT_EQ(exec_argument(c.path), c.exec) << c.path;
}

TEST(AutostartEntryText, HoldsTheKeysOfAnAutostartApplication) {
  auto text = autostart_entry_text("/opt/Pellux Remote/pellux-host");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nName=Pellux Remote\n"
            "Exec=\"/opt/Pellux Remote/pellux-host\"\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(autostart_entry_text("/opt/\xFF/host").error(),
            "autostart: the program's path is not valid UTF-8");
  EXPECT_EQ(autostart_entry_text("/opt/\x01/host").error(),
            "autostart: the program's path holds a control character");
}

TEST(AutostartEntryActive, FollowsWhatTheDesktopWroteIntoTheEntry) {
  struct Case {
    std::string text;
    bool active;
  };
  const Case cases[] = {
      {*autostart_entry_text("/usr/bin/pellux-host"), true},
      {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n", false},
      {"[Desktop Entry]\r\nHidden=false\r\nX-GNOME-Autostart-enabled=true\r\n", true},
      // Keys of other groups and comments do not count.
      {"[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n", true},
      {"[Desktop Entry]\n# Hidden=true\n", true},
      {"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(autostart_entry_active(c.text), c.active) << c.text;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Autostart, RoundTripRemovesTheLegacyEntryBothWays) {
  testing::TempFolder home;
  const AutostartPaths paths{home.path() / "config" / "autostart", "/opt/Pellux Remote/host"};
  EXPECT_FALSE(autostart_enabled(paths.folder));

  // The folder does not exist yet: turning the setting on creates it.
  ASSERT_TRUE(set_autostart(true, paths).has_value());
  EXPECT_TRUE(autostart_enabled(paths.folder));
  EXPECT_EQ(read_all(paths.folder / "pellux-remote.desktop"),
            *autostart_entry_text("/opt/Pellux Remote/host"));
  EXPECT_FALSE(fs::exists(paths.folder / "pellux-remote.desktop.tmp"));

  std::ofstream(paths.folder / "velocane.desktop") << "[Desktop Entry]\nExec=velocane\n";
  std::ofstream(paths.folder / "other.desktop") << "[Desktop Entry]\nExec=other\n";
  ASSERT_TRUE(set_autostart(false, paths).has_value());
  EXPECT_FALSE(autostart_enabled(paths.folder));
  EXPECT_FALSE(fs::exists(paths.folder / "pellux-remote.desktop"));
  EXPECT_FALSE(fs::exists(paths.folder / "velocane.desktop"));
  EXPECT_TRUE(fs::exists(paths.folder / "other.desktop"));

  // Off when already off is no error, and turning it on removes a legacy entry as well.
  ASSERT_TRUE(set_autostart(false, paths).has_value());
  std::ofstream(paths.folder / "velocane.desktop") << "[Desktop Entry]\nExec=velocane\n";
  ASSERT_TRUE(set_autostart(true, paths).has_value());
  EXPECT_FALSE(fs::exists(paths.folder / "velocane.desktop"));
  EXPECT_TRUE(autostart_enabled(paths.folder));
}

TEST(Autostart, AnEntryTheDesktopSwitchedOffCountsAsOffAndOnWritesItAnew) {
  testing::TempFolder home;
  const AutostartPaths paths{home.path() / "autostart", "/usr/bin/pellux-host"};
  fs::create_directories(paths.folder);
  std::ofstream(paths.folder / "pellux-remote.desktop")
      << *autostart_entry_text("/usr/bin/pellux-host") << "X-GNOME-Autostart-enabled=false\n";
  EXPECT_FALSE(autostart_enabled(paths.folder));
  ASSERT_TRUE(set_autostart(true, paths).has_value());
  EXPECT_TRUE(autostart_enabled(paths.folder));
}

TEST(Autostart, FailuresNameTheStepAndWriteNothing) {
  testing::TempFolder home;
  // A file where the autostart folder should be.
  std::ofstream(home.path() / "autostart") << "x";
  auto result = set_autostart(true, {home.path() / "autostart", "/usr/bin/pellux-host"});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("autostart: create ")) << result.error();

  auto bad = set_autostart(true, {home.path() / "ok", "/opt/\xFF"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(fs::exists(home.path() / "ok" / "pellux-remote.desktop"));
}

using testing::ScopedEnv;

TEST(Autostart, TheFolderFollowsXdgConfigHomeAndTheProgramIsThisExecutable) {
  testing::TempFolder home;
  ScopedEnv home_env("HOME", home.path().string());
  {
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "cfg").string());
    auto paths = system_autostart_paths();
    ASSERT_TRUE(paths.has_value()) << paths.error();
    EXPECT_EQ(paths->folder, home.path() / "cfg" / "autostart");
    EXPECT_EQ(paths->program, fs::read_symlink("/proc/self/exe"));
  }
  // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
  ScopedEnv config("XDG_CONFIG_HOME", std::string("relative/cfg"));
  ASSERT_TRUE(set_autostart(true).has_value());
  EXPECT_TRUE(autostart_enabled());
  EXPECT_TRUE(fs::exists(home.path() / ".config" / "autostart" / "pellux-remote.desktop"));
  ASSERT_TRUE(set_autostart(false).has_value());
  EXPECT_FALSE(autostart_enabled());
}

// GLib's launcher reads the entry the way desktop sessions do (string escapes, then
// quoting); each program, in a folder whose name needs the quoting, must be the one that
// runs. ('%' is left to the pure rule above: GLib looks for the program before it expands
// field codes, so it refuses a path with "%%" in it.)
TEST(Autostart, GlibsLauncherStartsExactlyTheProgramAtAnAwkwardPath) {
  testing::TempFolder root;
  // GLib announces launches on the session bus: point it at a bus that does not exist.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root.path() / "no-bus").string());
  const std::string names[] = {
      "with space", "quote\"d", "back\\slash", "dollar$HOME", "tick`id`",
      "semi;colon & amp|pipe", "it's", "-dash", "tab\tand\nline", "#hash (paren) ~tilde",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path folder = root.path() / name;
    fs::create_directories(folder);
    const fs::path record = root.path() / "ran";
    fs::remove(record);
    const fs::path program =
        testing::write_recording_program(folder, "pellux host", record, 0, "echo \"$0\" >> '" +
                                                                              record.string() + "'");
    const AutostartPaths paths{root.path() / "autostart", program};
    ASSERT_TRUE(set_autostart(true, paths).has_value());

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(
        (paths.folder / "pellux-remote.desktop").c_str());
    ASSERT_NE(info, nullptr);
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    // The program got no arguments (the empty line of printf) and ran as itself.
    const std::string expected = "\n" + program.string() + "\n";
    EXPECT_TRUE(testing::eventually([&] { return read_all(record) == expected; }, 10s))
        << read_all(record);
  }
}

}  // namespace
}  // namespace pellux::host::linux_desktop
