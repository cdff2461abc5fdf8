#include "linux/gtk_tray_autostart.h"

#include <gtest/gtest.h>
#include <glib.h>

#include "store/tests/test_support.h"

namespace pellux::host::linux_desktop {
namespace {

// The Exec value, read back the way desktop sessions read it: through GKeyFile's unescaping
// and then GLib's shell-style argument parsing.
std::string exec_argument(const std::string& entry_text) {
  GKeyFile* file = g_key_file_new();
  std::string argument;
  if (g_key_file_load_from_data(file, entry_text.c_str(), entry_text.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    if (exec != nullptr && g_shell_parse_argv(exec, &argc, &argv, nullptr) && argc == 1) argument = argv[0];
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(file);
  return argument;
}

TEST(GtkTrayAutostart, ExecValueGivesBackThePath) {
  for (const char* path : {"/usr/bin/pellux-host", "/home/a b/Pellux Remote/pellux-host",
                           "/opt/we\"ird/$HOME/`x`/back\\slash/pellux-host"}) {
    EXPECT_EQ(exec_argument(autostart_entry_text(path)), path) << autostart_entry_text(path);
  }
  // "%" is a field code in Exec: it is doubled ("%%" is a literal "%" for the launcher).
  EXPECT_NE(autostart_entry_text("/opt/100%/pellux-host").find("100%%"), std::string::npos);
}

TEST(GtkTrayAutostart, ToggleWritesAndDeletesTheEntry) {
  store::testing::TempFolder folder;
  const auto entry = folder.path() / "config" / "autostart" / "pellux-remote.desktop";
  EXPECT_FALSE(autostart_present(entry));
  toggle_autostart(entry, "/usr/bin/pellux-host");
  ASSERT_TRUE(autostart_present(entry));
  EXPECT_EQ(store::testing::read_text(entry), autostart_entry_text("/usr/bin/pellux-host"));
  toggle_autostart(entry, "/usr/bin/pellux-host");
  EXPECT_FALSE(autostart_present(entry));
}

}  // namespace
}  // namespace pellux::host::linux_desktop
