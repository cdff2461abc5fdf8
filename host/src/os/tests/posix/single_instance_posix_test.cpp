#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "os/child_process.h"
#include "os/single_instance.h"
#include "os/tests/posix/env_fixture.h"

namespace pellux::host::os {
namespace {

namespace fs = std::filesystem;

// What acquire_single_instance reports in a forked process: 0 acquired, 1 already
// running, 2 unavailable.
int acquire_in_other_process(const fs::path& fallback) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto instance = acquire_single_instance(fallback);
    int code = 0;
    if (!instance) code = instance.error().kind == InstanceError::Kind::AlreadyRunning ? 1 : 2;
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pellux-single-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "runtime");
    fs::create_directories(root_ / "data");
    env_.set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  testing_env::ScopedEnv env_;
};

TEST_F(SingleInstanceTest, SecondHostInAnyProcessIsAlreadyRunningUntilTheFirstEnds) {
  auto first = acquire_single_instance(root_ / "data");
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_TRUE(fs::exists(root_ / "runtime" / kSingleInstanceLockFile));

  auto again = acquire_single_instance(root_ / "data");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, InstanceError::Kind::AlreadyRunning);
  EXPECT_EQ(acquire_in_other_process(root_ / "data"), 1);

  { auto released = std::move(*first); }
  EXPECT_EQ(acquire_in_other_process(root_ / "data"), 0);
  EXPECT_TRUE(acquire_single_instance(root_ / "data").has_value());
}

TEST_F(SingleInstanceTest, AHelperProgramDoesNotKeepTheLock) {
  auto first = acquire_single_instance(root_ / "data");
  ASSERT_TRUE(first.has_value());
  auto helper = ChildProcess::spawn("/bin/cat", std::vector<std::string>{});
  ASSERT_TRUE(helper.has_value()) << helper.error();
  { auto released = std::move(*first); }
  EXPECT_EQ(acquire_in_other_process(root_ / "data"), 0) << "the running helper inherited the lock";
}

TEST_F(SingleInstanceTest, UsesTheFallbackFolderWithoutAnAbsoluteRuntimeDir) {
  for (const char* runtime : {"", "relative/runtime"}) {
    env_.set("XDG_RUNTIME_DIR", runtime);
    auto instance = acquire_single_instance(root_ / "data");
    ASSERT_TRUE(instance.has_value()) << instance.error().text;
    EXPECT_TRUE(fs::exists(root_ / "data" / kSingleInstanceLockFile)) << runtime;
    EXPECT_EQ(acquire_in_other_process(root_ / "data"), 1) << runtime;
  }
  env_.unset("XDG_RUNTIME_DIR");
  auto instance = acquire_single_instance(root_ / "data");
  EXPECT_TRUE(instance.has_value());
  EXPECT_EQ(acquire_in_other_process(root_ / "data"), 1);
}

TEST_F(SingleInstanceTest, AFolderThatCannotHoldTheLockIsUnavailableNotRunning) {
  env_.unset("XDG_RUNTIME_DIR");
  auto instance = acquire_single_instance(root_ / "missing");
  ASSERT_FALSE(instance.has_value());
  EXPECT_EQ(instance.error().kind, InstanceError::Kind::Unavailable);
  EXPECT_TRUE(instance.error().text.starts_with("single instance: ")) << instance.error().text;
  EXPECT_FALSE(fs::exists(root_ / "missing")) << "the data folder is left for start-up to create";
}

}  // namespace
}  // namespace pellux::host::os
