#include "os/private_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace pellux::host::os {
namespace {

namespace fs = std::filesystem;

class PrivateFileTest : public ::testing::Test {
 protected:
  PrivateFileTest() { fs::create_directories(dir_); }
  ~PrivateFileTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  static fs::path unique_dir() {
    std::random_device rd;
    return fs::temp_directory_path() /
           ("pellux-private-file-test-" + std::to_string(rd()) + std::to_string(rd()));
  }

  fs::path dir_ = unique_dir();
  fs::path target_ = dir_ / "settings.json";
  fs::path tmp_ = dir_ / "settings.json.tmp";
};

TEST_F(PrivateFileTest, CreatesAndReplacesWithoutLeavingTheTemporary) {
  for (Private mode : {Private::no, Private::yes}) {
    ASSERT_TRUE(write_file_atomic(target_, proto::as_bytes("first"), mode));
    EXPECT_EQ(read(target_), "first");
    ASSERT_TRUE(write_file_atomic(target_, proto::as_bytes("second, longer"), mode));
    EXPECT_EQ(read(target_), "second, longer");
    ASSERT_TRUE(write_file_atomic(target_, {}, mode));
    EXPECT_EQ(read(target_), "");
    EXPECT_FALSE(fs::exists(tmp_));
  }
}

TEST_F(PrivateFileTest, StaleTemporaryFromACrashIsReplaced) {
  put(tmp_, "half-written garbage from an earlier run");
  ASSERT_TRUE(write_file_atomic(target_, proto::as_bytes("{}"), Private::yes));
  EXPECT_EQ(read(target_), "{}");
  EXPECT_FALSE(fs::exists(tmp_));
}

TEST_F(PrivateFileTest, BlockedTemporaryLeavesTheTargetUntouched) {
  put(target_, "old");
  fs::create_directory(tmp_);
  put(tmp_ / "keep", "x");  // not empty: cannot be removed in passing, not even by root
  auto result = write_file_atomic(target_, proto::as_bytes("new"), Private::no);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("settings.json.tmp"), std::string::npos) << result.error();
  EXPECT_EQ(read(target_), "old");
  EXPECT_EQ(read(tmp_ / "keep"), "x");
}

TEST_F(PrivateFileTest, FailedRenameRemovesTheTemporary) {
  // A non-empty directory as the target: the temporary is written, the rename fails.
  fs::create_directory(target_);
  put(target_ / "keep", "x");
  EXPECT_FALSE(write_file_atomic(target_, proto::as_bytes("new"), Private::yes));
  EXPECT_FALSE(fs::exists(tmp_));
  EXPECT_EQ(read(target_ / "keep"), "x");
}

TEST_F(PrivateFileTest, MissingFolderIsAnError) {
  EXPECT_FALSE(
      write_file_atomic(dir_ / "missing" / "host.key", proto::as_bytes("k"), Private::yes));
}

TEST_F(PrivateFileTest, ReadFileReturnsTheWholeFileWithinItsLimit) {
  put(target_, std::string("a\0b", 3));
  auto got = read_file(target_, 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(proto::as_text(got->view()), std::string_view("a\0b", 3));

  EXPECT_FALSE(read_file(target_, 2)) << "one byte over the limit";
  EXPECT_FALSE(read_file(dir_ / "missing", 100));
  EXPECT_FALSE(read_file(dir_, 100)) << "a directory is no file";
}

}  // namespace
}  // namespace pellux::host::os
