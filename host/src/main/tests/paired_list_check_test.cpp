#include "main/paired_list_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/host_key.h"
#include "store/tests/test_support.h"

namespace pellux::host::startup {
namespace {

namespace fs = std::filesystem;
using store::testing::FakeProtection;
using store::testing::read_text;
using store::testing::TempFolder;

const std::string kPhone(64, 'a');

store::Settings two_devices() {
  store::Settings s;
  s.keep_awake = false;
  s.trusted = {{kPhone, "Phone", std::nullopt}, {std::string(64, 'b'), "Tablet", 1'900'000'000}};
  return s;
}

// A data folder as an earlier host left it: a marked or unmarked host.key and settings.json.
class PairedListCheckTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  FakeProtection fake_;
  std::vector<std::string> lines_;

  store::KeyProtection protection() const { return fake_.protection(); }
  store::HostKey key() const { return *store::load_or_create(folder_.path(), protection()); }

  // Saves `settings` with a correct trusted_mac under the current key.
  void save_signed(store::Settings settings, bool marked) {
    const store::HostKey k = key();  // creates host.key unmarked
    if (marked) {
      ASSERT_TRUE(store::write_marked(folder_.path(), k, protection()).has_value());
    }
    ASSERT_TRUE(store::save(folder_.path(), settings, protection()).has_value());
  }
  // Edits the file behind the host's back: a name changes, the stored mac stays.
  void rename_phone_in_file() {
    std::string text = read_text(folder_.path() / "settings.json");
    const auto at = text.find("\"Phone\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 7, "\"Phony\"");
    store::testing::write_text(folder_.path() / "settings.json", text);
  }
  store::Settings run() {
    auto checked = load_checked_settings(folder_.path(), protection(),
                                         [this](std::string_view l) { lines_.emplace_back(l); });
    EXPECT_TRUE(checked.has_value()) << (checked ? "" : checked.error());
    return checked ? std::move(checked->settings) : store::Settings{};
  }
  // What the next start finds: the saved list and whether its signature holds.
  void expect_saved_and_signed(const std::vector<store::TrustedClient>& trusted) {
    const store::Settings on_disk = store::load(folder_.path());
    EXPECT_EQ(on_disk.trusted, trusted);
    EXPECT_EQ(on_disk.trusted_mac, store::list_signature(key(), on_disk.trusted));
  }
};

TEST_F(PairedListCheckTest, EditedListWithMarkedKeyLosesAllDevices) {
  save_signed(two_devices(), /*marked=*/true);
  rename_phone_in_file();
  const store::Settings settings = run();
  EXPECT_TRUE(settings.trusted.empty());
  EXPECT_FALSE(settings.keep_awake);  // only the list is dropped
  EXPECT_EQ(lines_, std::vector<std::string>{std::string(kTamperedListLine)});
  expect_saved_and_signed({});
  EXPECT_TRUE(store::is_marked(folder_.path(), protection()));
}

TEST_F(PairedListCheckTest, IntactListWithMarkedKeyIsKept) {
  save_signed(two_devices(), /*marked=*/true);
  const store::Settings settings = run();
  EXPECT_EQ(settings.trusted, two_devices().trusted);
  EXPECT_TRUE(lines_.empty());
  expect_saved_and_signed(two_devices().trusted);
}

TEST_F(PairedListCheckTest, UnmarkedKeyIsNoTamperingAndIsRewrittenMarked) {
  // A key file of the older format (32 bytes, unmarked) and a list whose signature no
  // longer holds: the list is kept and signed, and from now on the check is in force.
  save_signed(two_devices(), /*marked=*/false);
  rename_phone_in_file();
  const store::HostKey before = key();
  const store::Settings settings = run();
  ASSERT_EQ(settings.trusted.size(), 2u);
  EXPECT_EQ(settings.trusted[0].name, "Phony");
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(store::is_marked(folder_.path(), protection()));
  EXPECT_EQ(key().host_id(), before.host_id());  // same key, only marked
  expect_saved_and_signed(settings.trusted);
}

TEST_F(PairedListCheckTest, FirstStartCreatesMarkedKeyAndSignedSettings) {
  const store::Settings settings = run();
  EXPECT_EQ(settings, store::load(folder_.path()));
  EXPECT_TRUE(store::is_marked(folder_.path(), protection()));
  expect_saved_and_signed({});
}

TEST_F(PairedListCheckTest, SecondStartAfterTamperingKeepsTheEmptiedList) {
  save_signed(two_devices(), /*marked=*/true);
  rename_phone_in_file();
  (void)run();
  lines_.clear();
  EXPECT_TRUE(run().trusted.empty());
  EXPECT_TRUE(lines_.empty());  // the emptied list was saved with a valid signature
}

}  // namespace
}  // namespace pellux::host::startup
