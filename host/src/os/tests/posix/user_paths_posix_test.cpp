#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "os/environment.h"
#include "os/tests/posix/env_fixture.h"
#include "os/user_paths.h"

namespace pellux::host::os {
namespace {

namespace fs = std::filesystem;

class UserPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("pellux-home-" + std::to_string(::getpid()));
    fs::create_directories(home_ / ".config");
    env_.set("HOME", home_.string());
    env_.unset("XDG_CONFIG_HOME");
    env_.unset("APPDATA");
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
  testing_env::ScopedEnv env_;
};

TEST_F(UserPathsTest, EnvTextGivesOnlyValidText) {
  env_.set("PELLUX_TEST_VALUE", "Caf\xC3\xA9");
  EXPECT_EQ(env_text("PELLUX_TEST_VALUE"), "Caf\xC3\xA9");
  env_.set("PELLUX_TEST_VALUE", "");
  EXPECT_EQ(env_text("PELLUX_TEST_VALUE"), "");
  env_.set("PELLUX_TEST_VALUE", "bad\xFF");
  EXPECT_EQ(env_text("PELLUX_TEST_VALUE"), std::nullopt);
  env_.unset("PELLUX_TEST_VALUE");
  EXPECT_EQ(env_text("PELLUX_TEST_VALUE"), std::nullopt);
}

TEST_F(UserPathsTest, DownloadsFolderFollowsUserDirsAndFallsBackToHomeDownloads) {
  EXPECT_EQ(downloads_folder(), home_ / "Downloads");
  std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n";
  EXPECT_EQ(downloads_folder(), home_ / "Incoming");
  // user-dirs.dirs lives in the XDG configuration folder
  fs::create_directories(home_ / "cfg");
  std::ofstream(home_ / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n";
  env_.set("XDG_CONFIG_HOME", (home_ / "cfg").string());
  EXPECT_EQ(downloads_folder(), fs::path("/srv/dl"));
}

TEST_F(UserPathsTest, DataFolderParentPrefersAppdata) {
  EXPECT_EQ(data_folder_parent(), home_ / ".config");
  env_.set("APPDATA", "/srv/appdata");
  EXPECT_EQ(data_folder_parent(), fs::path("/srv/appdata"));
}

TEST_F(UserPathsTest, ComputerNameIsComputernameElseTheHostName) {
  env_.set("COMPUTERNAME", "STUDIO-PC");
  EXPECT_EQ(computer_name(), "STUDIO-PC");
  env_.unset("COMPUTERNAME");
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(computer_name(), std::string(host));
}

}  // namespace
}  // namespace pellux::host::os
