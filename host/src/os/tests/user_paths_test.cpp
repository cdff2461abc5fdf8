/*
 * Runs tables of fixed inputs through the path rules and the UTF-8 check. Those rules take
 * environment values and file text as arguments, so the tables neither read nor change the process
 * environment. Paths are compared as UTF-8 text with forward slashes, which keeps the expected
 * strings the same on each platform. The last test asks the system for the running program and so
 * depends on the test binary's name.
 */
#include "os/user_paths.h"

#include <gtest/gtest.h>

#include "os/environment.h"

namespace pellux::host::os {
namespace {

// generic_u8string gives char8_t text; the bytes are copied into a plain string so that it
// compares with narrow literals.
std::string utf8(const std::filesystem::path& path) {
  const auto text = path.generic_u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

TEST(XdgDataFolderParent, AppdataThenXdgConfigHomeThenDotConfig) {
  using O = std::optional<std::string>;
  struct Case {
    // nullopt stands for an unset variable and "" for one set to nothing; the rows show that both
    // make the rule fall through to its next source.
    O appdata, xdg_config_home, home;
    const char* expected;
  };
  const Case cases[] = {
      {"/srv/appdata", "/x/config", "/home/u", "/srv/appdata"},
      {"", "/x/config", "/home/u", "/x/config"},
      {std::nullopt, "/x/config", "/home/u", "/x/config"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config"},
      // the XDG rules ignore an empty or relative XDG_CONFIG_HOME
      {std::nullopt, "", "/home/u", "/home/u/.config"},
      {std::nullopt, "relative/config", "/home/u", "/home/u/.config"},
      {std::nullopt, std::nullopt, std::nullopt, "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8(xdg_data_folder_parent(c.appdata, c.xdg_config_home, c.home)), c.expected)
        << c.appdata.value_or("<unset>") << " " << c.xdg_config_home.value_or("<unset>");
  }
}

TEST(UserDirsDownloadDir, ReadsTheEntryTheWayXdgUserDirsWritesIt) {
  struct Case {
    const char* what;
    const char* text;
    // nullopt means that the parser must return no folder at all, not an empty path.
    std::optional<std::string> expected;
  };
  // A hex escape swallows every hex digit after it, so the accented name is split before
  // "chargements"; joined up, its c would become part of \xA9.
  const Case cases[] = {
      {"as written by xdg-user-dirs-update",
       "# This file is written by xdg-user-dirs-update\n"
       "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
       "/home/u/Downloads"},
      {"localised name, blanks around '='",
       "  XDG_DOWNLOAD_DIR = \"$HOME/T\xC3\xA9l\xC3\xA9"
       "chargements\"\n",
       "/home/u/T\xC3\xA9l\xC3\xA9"
       "chargements"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/data/incoming\"", "/data/incoming"},
      {"escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"files\\\"\"\n", "/home/u/My \"files\""},
      {"last entry wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n",
       "/home/u/b"},
      {"disabled entry points at home", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/u/"},
      {"relative value ignored", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"unquoted value ignored", "XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
      {"commented out", "#XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"other key with the same start", "XDG_DOWNLOAD_DIRS=\"$HOME/x\"\n", std::nullopt},
      {"$HOME without slash", "XDG_DOWNLOAD_DIR=\"$HOMEx\"\n", std::nullopt},
      {"no entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto dir = user_dirs_download_dir(c.text, "/home/u");
    if (c.expected) {
      // Stops the test before the dereference below, since reading an empty optional is undefined.
      ASSERT_TRUE(dir.has_value()) << c.what;
      EXPECT_EQ(utf8(*dir), *c.expected) << c.what;
    } else {
      EXPECT_FALSE(dir.has_value()) << c.what;
    }
  }
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  // In the last row "(" is no hex digit and ends the escape, so C3 is followed by 0x28 where a
  // byte from 0x80 to 0xBF is needed.
  const Case cases[] = {
      {"", true},
      {"DESKTOP-42", true},
      {"\xC3\xA9", true},           // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC3", false},              // cut short
      {"\x80", false},              // lone continuation byte
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"ok\xC3(", false},  // bad continuation
  };
  // PrintToString escapes the bytes, so malformed text stays readable in a failure message.
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace pellux::host::os

TEST(ExecutablePath, NamesTheRunningTestProgram) {
  auto path = pellux::host::os::executable_path();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_TRUE(path->is_absolute());
  // A substring search, so a suffix such as ".exe" does not matter; renaming the test binary
  // breaks this line.
  EXPECT_NE(path->filename().string().find("host_os_tests"), std::string::npos) << path->string();
}
