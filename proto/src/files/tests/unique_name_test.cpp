#include "files/unique_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pellux::proto {
namespace {

// A folder in memory. `racing` names are created by someone else in the moment between
// the search and the creation.
struct FakeFolder {
  explicit FakeFolder(std::set<std::string> existing = {}, int racing = 0, bool fails = false)
      : names(std::move(existing)), races(racing), broken(fails) {}

  std::set<std::string> names;
  int races;
  bool broken;
  std::vector<std::string> tried;

  std::optional<std::string> create(const NameParts& parts) {
    return create_unique(
        parts, [&](const std::string& n) { return names.count(n) > 0; },
        [&](const std::string& n) {
          tried.push_back(n);
          if (broken) return CreateOutcome::Failed;
          names.insert(n);
          if (races > 0) {
            --races;
            return CreateOutcome::Exists;
          }
          return CreateOutcome::Created;
        });
  }
};

TEST(CandidateName, NumbersGoBeforeTheExtension) {
  EXPECT_EQ(candidate_name({"photo", ".jpg"}, 1), "photo.jpg");
  EXPECT_EQ(candidate_name({"photo", ".jpg"}, 2), "photo 2.jpg");
  EXPECT_EQ(candidate_name({"a.tar", ".gz"}, 10), "a.tar 10.gz");
  EXPECT_EQ(candidate_name({"notes", ""}, 3), "notes 3");
}

// A name already at the byte limit still gets its number, its stem cut on a character
// boundary: 248 bytes would split the 83rd three-byte character, so 82 remain.
TEST(CandidateName, NumbersFitWithinTheByteLimit) {
  std::string stem;
  for (int i = 0; i < 83; ++i) stem += "\u4e2d";
  const NameParts parts{stem, ".pdf"};  // 253 bytes
  EXPECT_EQ(candidate_name(parts, 1, 255), stem + ".pdf");
  EXPECT_EQ(candidate_name(parts, 2, 255), stem + " 2.pdf");  // exactly 255
  const std::string tenth = candidate_name(parts, 10, 255);
  EXPECT_EQ(tenth, stem.substr(0, 82 * 3) + " 10.pdf");
  EXPECT_EQ(candidate_name(parts, 10), stem + " 10.pdf");  // no byte limit (Windows)
}

TEST(CreateUnique, TakesTheFirstFreeCandidate) {
  FakeFolder folder({"photo.jpg", "photo 2.jpg", "photo 4.jpg"});
  EXPECT_EQ(folder.create({"photo", ".jpg"}), "photo 3.jpg");
  EXPECT_EQ(folder.create({"photo", ".jpg"}), "photo 5.jpg");
  EXPECT_EQ(folder.create({"other", ".jpg"}), "other.jpg");
}

TEST(CreateUnique, AFileThatAppearsMeanwhileRestartsTheSearch) {
  FakeFolder folder({"photo.jpg"}, 2);
  EXPECT_EQ(folder.create({"photo", ".jpg"}), "photo 4.jpg");
  EXPECT_EQ(folder.tried, (std::vector<std::string>{"photo 2.jpg", "photo 3.jpg", "photo 4.jpg"}));
}

TEST(CreateUnique, GivesUpAfterEightCreations) {
  FakeFolder seven({}, kCreateAttempts - 1);
  EXPECT_EQ(seven.create({"a", ".txt"}), "a 8.txt");

  FakeFolder eight({}, kCreateAttempts);
  EXPECT_EQ(eight.create({"a", ".txt"}), std::nullopt);
  EXPECT_EQ(eight.tried.size(), std::size_t{kCreateAttempts});
}

TEST(CreateUnique, AnyOtherErrorEndsAtOnce) {
  FakeFolder folder({}, 0, true);
  EXPECT_EQ(folder.create({"a", ".txt"}), std::nullopt);
  EXPECT_EQ(folder.tried, (std::vector<std::string>{"a.txt"}));
}

}  // namespace
}  // namespace pellux::proto
