#include "main/data_folder.h"

#include <gtest/gtest.h>

#include "store/tests/test_support.h"

namespace pellux::host::startup {
namespace {

namespace fs = std::filesystem;
using store::testing::read_text;
using store::testing::TempFolder;
using store::testing::write_text;

class DataFolderTest : public ::testing::Test {
 protected:
  TempFolder parent_;
  fs::path fresh() const { return parent_.path() / "Pellux Remote"; }
  fs::path legacy() const { return parent_.path() / "Velocane"; }
  void make_folder(const fs::path& folder, std::string_view settings) {
    fs::create_directories(folder);
    write_text(folder / "settings.json", settings);
  }
};

TEST_F(DataFolderTest, NeitherFolderCreatesTheNewOneWithItsParents) {
  const fs::path deep = parent_.path() / "a" / "b";
  EXPECT_EQ(prepare_data_folder(deep), deep / "Pellux Remote");
  EXPECT_TRUE(fs::is_directory(deep / "Pellux Remote"));
  EXPECT_FALSE(fs::exists(deep / "Velocane"));
}

TEST_F(DataFolderTest, OnlyLegacyFolderIsRenamedWithItsFiles) {
  make_folder(legacy(), "legacy");
  EXPECT_EQ(prepare_data_folder(parent_.path()), fresh());
  EXPECT_EQ(read_text(fresh() / "settings.json"), "legacy");
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(DataFolderTest, BothFoldersUseTheNewOneAndLeaveTheLegacyOneAlone) {
  make_folder(fresh(), "new");
  make_folder(legacy(), "legacy");
  EXPECT_EQ(prepare_data_folder(parent_.path()), fresh());
  EXPECT_EQ(read_text(fresh() / "settings.json"), "new");
  EXPECT_EQ(read_text(legacy() / "settings.json"), "legacy");
}

TEST_F(DataFolderTest, FailedRenameUsesTheLegacyFolderForThisRun) {
  make_folder(legacy(), "legacy");
  FolderOps ops = system_folder_ops();
  ops.rename = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::permission_denied);
  };
  EXPECT_EQ(prepare_data_folder(parent_.path(), ops), legacy());
  // The new folder is not created beside it, so the next start tries the rename again.
  EXPECT_FALSE(fs::exists(fresh()));
  EXPECT_EQ(read_text(legacy() / "settings.json"), "legacy");
}

TEST_F(DataFolderTest, FolderThatCannotBeCreatedIsStillReturned) {
  // A file where the parent folder should be: creating fails, start-up goes on.
  write_text(parent_.path() / "blocked", "");
  const fs::path parent = parent_.path() / "blocked";
  EXPECT_EQ(prepare_data_folder(parent), parent / "Pellux Remote");
  EXPECT_FALSE(fs::is_directory(parent / "Pellux Remote"));
}

}  // namespace
}  // namespace pellux::host::startup
