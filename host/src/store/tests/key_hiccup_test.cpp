// A keyring that stops answering for a while (locked with its prompt unanswered, no session
// bus for a host started from SSH, the 2-s bound) must never cost the host its identity: a
// key file that exists but cannot be unlocked now is kept, and the running host goes on
// signing its paired list with the key it serves with.
#include <gtest/gtest.h>

#include "common/encoding.h"
#include "store/host_key.h"
#include "store/settings.h"
#include "store/settings_store.h"
#include "store/tests/test_support.h"

namespace pellux::host::store {
namespace {

using testing::FakeProtection;
using testing::TempFolder;

constexpr char kSeedHex[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

HostKey known_key() {
  const proto::Bytes seed = *proto::hex_decode(kSeedHex);
  return HostKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
}

class KeyHiccup : public ::testing::Test {
 protected:
  void SetUp() override {
    // A host that has run before: its key, marked, and a signed list with one device.
    ASSERT_TRUE(write_marked(folder_.path(), known_key(), protection_).has_value());
    Settings settings;
    settings.trusted = {{std::string(64, 'a'), "My iPad", std::nullopt}};
    ASSERT_TRUE(save(folder_.path(), settings, known_key()).has_value());
    key_file_before_ = testing::read_text(key_file());
    settings_before_ = testing::read_text(settings_file());
  }
  std::filesystem::path key_file() const { return folder_.path() / "host.key"; }
  std::filesystem::path settings_file() const { return folder_.path() / "settings.json"; }
  void keyring_answers(bool answers) { fake_.state->unavailable = !answers; }

  // What the next start sees once the keyring answers again: the same identity, the list
  // intact and its signature holding.
  void expect_next_start_keeps_everything(std::size_t devices) {
    keyring_answers(true);
    auto loaded = load_key(folder_.path(), protection_);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->key.public_key(), known_key().public_key());
    EXPECT_TRUE(loaded->marked);
    const Settings on_disk = load(folder_.path());
    EXPECT_EQ(on_disk.trusted.size(), devices);
    EXPECT_FALSE(check_paired_list(on_disk, loaded->key, loaded->marked)) << "no tampering";
  }

  TempFolder folder_;
  FakeProtection fake_;
  KeyProtection protection_ = fake_.protection();
  std::string key_file_before_;
  std::string settings_before_;
};

TEST_F(KeyHiccup, AKeyFileThatCannotBeUnlockedNowIsKeptAndSaysWhy) {
  keyring_answers(false);
  auto loaded = load_key(folder_.path(), protection_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(),
            "host.key cannot be unlocked now (keyring: locked); it is kept as it is, so that this "
            "computer keeps its host ID and paired devices");
  EXPECT_FALSE(load_or_create(folder_.path(), protection_).has_value());
  EXPECT_FALSE(is_marked(folder_.path(), protection_));

  // A save that has to read the key fails and writes nothing.
  Settings settings = load(folder_.path());
  settings.trusted.push_back({std::string(64, 'b'), "Phone", std::nullopt});
  EXPECT_FALSE(save(folder_.path(), settings, protection_).has_value());
  SettingsStore keyless(folder_.path(), load(folder_.path()), [] { return std::int64_t{0}; },
                        protection_);
  keyless.add_device({std::string(64, 'c'), "Tablet", std::nullopt});

  EXPECT_EQ(testing::read_text(key_file()), key_file_before_);
  EXPECT_EQ(testing::read_text(settings_file()), settings_before_);
  EXPECT_TRUE(fake_.state->forgotten.empty());
  expect_next_start_keeps_everything(1);
}

// The fault as users met it: the host runs, the keyring stops answering, and a pairing saves
// the list. The save signs with the running key and leaves host.key alone, so the next start
// keeps the host ID and every device, the new one included.
TEST_F(KeyHiccup, TheRunningHostSignsEverySaveWithTheKeyItServesWith) {
  SettingsStore running(folder_.path(), load(folder_.path()), known_key(),
                        [] { return std::int64_t{0}; });
  keyring_answers(false);
  running.add_device({std::string(64, 'b'), "Phone", std::nullopt});
  running.update([](Settings& s) { s.keep_awake = false; });
  EXPECT_EQ(testing::read_text(key_file()), key_file_before_);
  EXPECT_NE(testing::read_text(settings_file()), settings_before_);
  expect_next_start_keeps_everything(2);
}

// What may be replaced: only a file that is missing, or one this user can never unprotect.
TEST_F(KeyHiccup, OnlyAMissingOrUnusableFileGetsANewKey) {
  testing::write_text(key_file(), "not a blob of ours");
  keyring_answers(true);
  auto replaced = load_key(folder_.path(), protection_);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_NE(replaced->key.public_key(), known_key().public_key());
  EXPECT_FALSE(replaced->marked);

  std::filesystem::remove(key_file());
  keyring_answers(false);  // a missing file needs no keyring to be known missing
  auto created = load_key(folder_.path(), protection_);
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(std::filesystem::exists(key_file()));
}

}  // namespace
}  // namespace pellux::host::store
