/*
 * Checks OsFile against real files in a temporary folder made for each test. Files are created
 * with create_new, written, closed and then read back through an ordinary stream. The error cases
 * tell a name that is taken (Exists) from every other failure (Other).
 */
#include "files/os_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace pellux::proto {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    std::error_code ec;
    do {
      // Another number is drawn until create_directory reports a new folder, so runs side by side
      // never share one.
      dir_ = fs::temp_directory_path(ec) / ("pellux-osfile-" + std::to_string(random()));
    } while (!fs::create_directory(dir_, ec));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// An empty write succeeds and adds nothing, NUL bytes count like others, and a write after close
// returns false without changing the file.
TEST_F(OsFileTest, CreatesAndAppends) {
  auto file = OsFile::create_new(dir_ / "new.bin");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->write_all(as_bytes("abc")));
  EXPECT_TRUE(file->write_all({}));
  EXPECT_TRUE(file->write_all(as_bytes(std::string_view("\0d", 2))));
  file->close();
  EXPECT_FALSE(file->write_all(as_bytes("x")));
  EXPECT_EQ(read_file(dir_ / "new.bin"), std::string("abc\0d", 5));
}

// The receiver's search for a free name can race with other programs; the exclusive
// creation is what keeps an existing file from being truncated or a link from being followed.
TEST_F(OsFileTest, NeverOpensWhatIsAlreadyThere) {
  { std::ofstream(dir_ / "old.txt") << "keep"; }
  auto existing = OsFile::create_new(dir_ / "old.txt");
  ASSERT_FALSE(existing.has_value());
  EXPECT_EQ(existing.error(), OsFile::CreateError::Exists);
  EXPECT_EQ(read_file(dir_ / "old.txt"), "keep");

  std::error_code ec;
  // The target is missing, so fs::exists would call this name free; the creation itself must
  // refuse it and leave the target uncreated.
  fs::create_symlink(dir_ / "target.txt", dir_ / "link.txt", ec);  // dangling
  if (ec) GTEST_SKIP() << "cannot create links here: " << ec.message();
  auto linked = OsFile::create_new(dir_ / "link.txt");
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), OsFile::CreateError::Exists);
  EXPECT_FALSE(fs::exists(dir_ / "target.txt"));
}

TEST_F(OsFileTest, AMissingFolderIsAnotherError) {
  // create_new makes no parent folders.
  auto file = OsFile::create_new(dir_ / "missing" / "a.txt");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), OsFile::CreateError::Other);
}

TEST_F(OsFileTest, MovingHandsTheHandleOver) {
  auto created = OsFile::create_new(dir_ / "moved.bin");
  ASSERT_TRUE(created.has_value());
  // Covers the move constructor, then move assignment. The source must end up closed, or two
  // objects would close the same handle.
  OsFile first = std::move(*created);
  OsFile second;
  second = std::move(first);
  EXPECT_FALSE(first.is_open());
  EXPECT_TRUE(second.write_all(as_bytes("ok")));
  second.close();
  EXPECT_EQ(read_file(dir_ / "moved.bin"), "ok");
}

}  // namespace
}  // namespace pellux::proto
