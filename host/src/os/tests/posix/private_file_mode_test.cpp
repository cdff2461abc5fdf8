#include "os/private_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace pellux::host::os {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class ModeTest : public ::testing::Test {
 protected:
  ModeTest() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("pellux-mode-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    old_umask_ = ::umask(0);  // the mode must not depend on a friendly umask
  }
  ~ModeTest() override {
    ::umask(old_umask_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  mode_t old_umask_;
};

TEST_F(ModeTest, PrivateFilesAreOwnerOnlyWhateverWasThereBefore) {
  const fs::path key = dir_ / "host.key";
  // A world-readable old key file and a world-readable stale temporary.
  std::ofstream(key) << "old";
  ::chmod(key.c_str(), 0644);
  std::ofstream(dir_ / "host.key.tmp") << "stale";
  ::chmod((dir_ / "host.key.tmp").c_str(), 0666);

  ASSERT_TRUE(write_file_atomic(key, proto::as_bytes("secret"), Private::yes));
  EXPECT_EQ(mode_of(key), 0600u);
}

TEST_F(ModeTest, OrdinaryFilesFollowTheUmask) {
  const fs::path settings = dir_ / "settings.json";
  ASSERT_TRUE(write_file_atomic(settings, proto::as_bytes("{}"), Private::no));
  EXPECT_EQ(mode_of(settings), 0666u);
  ::umask(022);
  ASSERT_TRUE(write_file_atomic(settings, proto::as_bytes("{}"), Private::no));
  EXPECT_EQ(mode_of(settings), 0644u);
}

TEST_F(ModeTest, PlantedSymlinkAsTemporaryIsNotFollowed) {
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "untouched";
  fs::create_symlink(victim, dir_ / "host.key.tmp");
  ASSERT_TRUE(write_file_atomic(dir_ / "host.key", proto::as_bytes("secret"), Private::yes));
  std::ifstream in(victim);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "untouched");
  EXPECT_FALSE(fs::is_symlink(dir_ / "host.key"));
}

}  // namespace
}  // namespace pellux::host::os
