// Opening the log folder: fake openers on a search path of the test's own record what they
// were given.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "desktop_bus_fixture.h"
#include "linux/desktop_open.h"

namespace pellux::host::linux_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture whose search path holds nothing but programs_, so each test decides which openers exist
// by writing them there. The folders to open live apart in data_. Log lines can arrive from the
// reaper's thread, so log_ is touched only under mutex_.
class OpenFolderTest : public ::testing::Test {
 protected:
  std::expected<pid_t, std::string> open(const fs::path& folder) {
    return open_folder(folder, config_, [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      log_.emplace_back(line);
    });
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Waits for `line` to be logged (the reaper logs from its own thread).
  bool logged(const std::string& line) {
    return testing::eventually(
        [&] {
          // log() hands back a copy, so the search runs without holding the mutex and cannot block
          // the thread that is logging.
          const auto lines = log();
          return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        10s);
  }
  // True once the child is reaped: a zombie keeps its /proc entry until then.
  static bool reaped(pid_t pid) {
    return testing::eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, 10s);
  }

  testing::TempFolder programs_;
  testing::TempFolder data_;
  // record_ and config_ are initialised from programs_, and members are built in declaration
  // order, so programs_ has to stay above them.
  fs::path record_ = programs_.path() / "args";
  OpenConfig config_{programs_.path().string(), 10s};
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(OpenFolderTest, TheFolderIsOneArgumentOfXdgOpenAndTheOpenerIsReaped) {
  testing::write_recording_program(programs_.path(), "xdg-open", record_, 0);
  // gio is present too but writes to a file of its own, so the check at the end shows that it was
  // not run in addition to xdg-open.
  testing::write_recording_program(programs_.path(), "gio", programs_.path() / "gio.args", 0);
  // The second name starts with a dash and is full of shell syntax, quotes and a "%f". It arrives
  // as one unchanged argument only if no shell or template expansion touches it.
  for (const std::string name : {"Pellux Remote", "-n; rm -rf ~ $(id) `id` 'q' \"d\" %f"}) {
    SCOPED_TRACE(name);
    // Without this, the record left by the first name would satisfy the wait in the second round
    // before the new opener had written anything.
    fs::remove(record_);
    const fs::path folder = data_.path() / name;
    fs::create_directories(folder);
    auto pid = open(folder);
    ASSERT_TRUE(pid.has_value()) << pid.error();
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(record_); }, 10s));
    EXPECT_EQ(testing::read_lines(record_), (std::vector<std::string>{folder.string()}));
    EXPECT_TRUE(reaped(*pid)) << "xdg-open was left a zombie";
  }
  EXPECT_FALSE(fs::exists(programs_.path() / "gio.args"));
}

TEST_F(OpenFolderTest, ARelativeFolderStartingWithADashIsMadeAbsolute) {
  testing::write_recording_program(programs_.path(), "xdg-open", record_, 0);
  // Passed on as it stands, "-folder" would look like an option to the opener. The expected
  // argument starts with the current folder, hence with a slash. The folder is never created here.
  auto pid = open("-folder");
  ASSERT_TRUE(pid.has_value()) << pid.error();
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(record_); }, 10s));
  const auto args = testing::read_lines(record_);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0], (fs::current_path() / "-folder").string());
  EXPECT_TRUE(reaped(*pid));
}

TEST_F(OpenFolderTest, WithoutXdgOpenGioOpensTheFolder) {
  // Only gio exists in this test, so the search for xdg-open comes up empty. gio needs its "open"
  // subcommand ahead of the folder, which makes two recorded arguments.
  testing::write_recording_program(programs_.path(), "gio", record_, 0);
  auto pid = open(data_.path());
  ASSERT_TRUE(pid.has_value()) << pid.error();
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(record_); }, 10s));
  EXPECT_EQ(testing::read_lines(record_),
            (std::vector<std::string>{"open", data_.path().string()}));
  EXPECT_TRUE(reaped(*pid));
}

TEST_F(OpenFolderTest, ASlowOpenerIsNotWaitedForButStillReaped) {
  testing::write_recording_program(programs_.path(), "xdg-open", record_, 0, "sleep 1");
  // Set before open(), which passes config_ on. The opener sleeps for 1 s, ten times this bound,
  // so it is sure to outlive it.
  config_.bound = 100ms;
  auto pid = open(data_.path());
  ASSERT_TRUE(pid.has_value()) << pid.error();
  // The call came back while the opener still runs.
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(*pid)));
  EXPECT_TRUE(reaped(*pid));
  // Passing the bound only produces this line; the child is still reaped when it ends by itself.
  EXPECT_TRUE(logged("open folder: xdg-open still runs after 100 ms"));
}

TEST_F(OpenFolderTest, AFailingOpenerIsLoggedWithItsExitCode) {
  testing::write_recording_program(programs_.path(), "xdg-open", record_, 4);
  auto pid = open(data_.path());
  ASSERT_TRUE(pid.has_value()) << pid.error();
  ASSERT_TRUE(reaped(*pid));
  EXPECT_TRUE(logged("open folder: xdg-open ended with 4"));
}

TEST_F(OpenFolderTest, NoOpenerAtAllIsAnError) {
  // programs_ is still empty, so neither name can be found and no child is started.
  auto pid = open(data_.path());
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error(), "open folder: neither xdg-open nor gio was found");
}

}  // namespace
}  // namespace pellux::host::linux_desktop
