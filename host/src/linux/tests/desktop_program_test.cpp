// Finding and running the desktop actions' helper programs.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "desktop_bus_fixture.h"
#include "linux/desktop_program.h"

namespace pellux::host::linux_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FindProgram, TakesTheFirstExecutableFileOnTheSearchPath) {
  testing::TempFolder root;
  const fs::path a = root.path() / "a";
  const fs::path b = root.path() / "b";
  const fs::path c = root.path() / "c";
  for (const auto& dir : {a, b, c}) fs::create_directories(dir);
  fs::create_directories(a / "xdg-open");              // a folder of that name
  std::ofstream(b / "xdg-open") << "#!/bin/sh\n";       // not executable
  testing::write_recording_program(c, "xdg-open", root.path() / "r", 0);

  // The order matters: a and b each hold an entry of the right name that must be skipped, and only
  // c holds a usable one.
  const std::string dirs = a.string() + ":" + b.string() + ":" + c.string();
  EXPECT_EQ(find_program("xdg-open", dirs), c / "xdg-open");
  // With c left out, the folder and the non-executable file must give no result rather than serve
  // as a last resort.
  EXPECT_EQ(find_program("xdg-open", a.string() + ":" + b.string()), std::nullopt);
  EXPECT_EQ(find_program("gio", dirs), std::nullopt);
  // A name with a slash is never looked up, so it cannot reach outside the search path.
  EXPECT_EQ(find_program("c/xdg-open", root.path().string()), std::nullopt);
  EXPECT_EQ(find_program("", dirs), std::nullopt);
  EXPECT_EQ(find_program("xdg-open", ""), std::nullopt);  // the current folder has none
}

TEST(RunBounded, GivesTheExitCodeOrKillsAfterTheBound) {
  testing::TempFolder root;
  const auto record = root.path() / "args";
  const auto ok = testing::write_recording_program(root.path(), "ok", record, 3);
  // A shell would expand "$(id)", and splitting at spaces would turn "two words" into two entries,
  // so the record equals this list only when each argument is passed on whole.
  const std::vector<std::string> args = {"two words", "$(id)", "-x"};
  // A non-zero exit code such as 3 is still a value; the error side is for programs that time out
  // or cannot be started.
  EXPECT_EQ(run_bounded(ok, args, 10s), 3);
  EXPECT_EQ(testing::read_lines(record), args);

  // exec replaces the script's shell with sleep, so the kill hits the sleeping process itself
  // instead of leaving it behind as an orphan.
  const auto slow = testing::write_recording_program(root.path(), "slow", root.path() / "s", 0,
                                                     "exec sleep 60");
  const auto start = std::chrono::steady_clock::now();
  const auto timed_out = run_bounded(slow, {}, 200ms);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), "slow timed out after 200 ms");
  // The limit is loose enough for a busy machine, yet far below the 60 s sleep, so it can only
  // hold if the program was not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  const auto missing = run_bounded(root.path() / "missing", {}, 1s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "spawn " + (root.path() / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace pellux::host::linux_desktop
