/*
 * Fixes the format of settings.json and the behaviour of loading and saving it. The parser tests
 * show what is ignored, what is defaulted and what rejects the whole text; the golden tests
 * compare the written text byte for byte. The file tests then go through load and save on a real
 * folder, where save signs the list, writes a temporary file first and leaves the old settings in
 * place when that fails.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include "store/host_key.h"
#include "store/tests/test_support.h"

namespace pellux::host::store {
namespace {

using testing::FakeProtection;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

const std::string kKeyA(64, 'a');
const std::string kKeyB(64, 'b');

TEST(ParseSettings, EmptyObjectGivesTheDefaults) {
  auto s = parse_settings("{}");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Settings{});
  // Comparing with Settings{} would still pass if a default changed, so the values themselves are
  // pinned here.
  EXPECT_EQ(s->relay_address, "");
  EXPECT_TRUE(s->pairing_enabled);
  EXPECT_TRUE(s->sync_clipboard);
  EXPECT_TRUE(s->keep_awake);
  EXPECT_TRUE(s->receive_files);
  EXPECT_FALSE(s->upnp_consented);
  EXPECT_FALSE(s->support_mode);
  EXPECT_TRUE(s->trusted.empty());
  EXPECT_EQ(s->trusted_mac, "");
}

TEST(ParseSettings, OneKeyChangesOnlyThatValue) {
  auto s = parse_settings(R"({"keep_awake": false})");
  ASSERT_TRUE(s);
  Settings expected;
  expected.keep_awake = false;
  EXPECT_EQ(*s, expected);
}

TEST(ParseSettings, UnknownKeysAreIgnored) {
  // Unknown keys are skipped at both levels, in the top object and inside a device entry, and the
  // known keys around them still count.
  auto s = parse_settings(R"({"future": {"x": [1, 2]}, "receive_files": false,
      "trusted": [{"public_key": "k", "name": "n", "colour": "red"}]})");
  ASSERT_TRUE(s);
  Settings expected;
  expected.receive_files = false;
  expected.trusted = {{"k", "n", std::nullopt}};
  EXPECT_EQ(*s, expected);
}

TEST(ParseSettings, NullAndAbsentExpiryAreBothPermanent) {
  auto s = parse_settings(R"({"trusted": [{"public_key": "a", "name": "A", "expires_at": null},
      {"public_key": "b", "name": "B"}, {"public_key": "c", "name": "C", "expires_at": 1700000000}]})");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->trusted.size(), 3u);
  EXPECT_FALSE(s->trusted[0].expires_at);
  EXPECT_FALSE(s->trusted[1].expires_at);
  EXPECT_EQ(s->trusted[2].expires_at, 1700000000);
}

TEST(ParseSettings, MalformedFilesAreRejectedWhole) {
  // One bad value rejects everything, even a valid keep_awake beside it. Numbers are not bent to
  // fit: 1.5 is not rounded, and 18446744073709551615, which is 2^64 - 1 and beyond a signed
  // 64-bit integer, is refused instead of wrapping to -1.
  const char* cases[] = {
      "", "   ", "{", "not json", "[]", "null", R"({"keep_awake": false} trailing)",
      // a paired device without one of its required keys
      R"({"keep_awake": false, "trusted": [{"name": "no key"}]})",
      R"({"trusted": [{"public_key": "k"}]})",
      // wrong types of known keys
      R"({"keep_awake": "no"})", R"({"pairing_enabled": 1})", R"({"relay_address": null})",
      R"({"trusted_mac": 5})", R"({"trusted": {}})", R"({"trusted": [5]})",
      R"({"trusted": [{"public_key": 1, "name": "n"}]})",
      R"({"trusted": [{"public_key": "k", "name": null}]})",
      R"({"trusted": [{"public_key": "k", "name": "n", "expires_at": 1.5}]})",
      R"({"trusted": [{"public_key": "k", "name": "n", "expires_at": "1700000000"}]})",
      R"({"trusted": [{"public_key": "k", "name": "n", "expires_at": 18446744073709551615}]})",
      "{\"relay_address\": \"\xff\"}",  // not UTF-8
  };
  for (const char* text : cases) EXPECT_FALSE(parse_settings(text)) << text;
}

TEST(SettingsText, GoldenPrettyPrintedFile) {
  Settings s;
  s.relay_address = "relay.example.org:47900";
  s.pairing_enabled = false;
  s.receive_files = false;
  s.upnp_consented = true;
  s.trusted = {{kKeyA, "Anna’s \"iPhone\"\n", std::nullopt},
               {kKeyB, "Help \\ desk\t\x01", 1700001800}};
  s.firewall_path = "C:\\Program Files\\Pellux Remote\\PelluxRemoteHost.exe";
  s.firewall_asked = "1";
  s.support_mode = true;
  // settings_text writes this value as it finds it; computing the signature is the job of save.
  s.trusted_mac = std::string(64, 'f');
  const std::string expected = R"json({
  "relay_address": "relay.example.org:47900",
  "pairing_enabled": false,
  "sync_clipboard": true,
  "keep_awake": true,
  "receive_files": false,
  "upnp_consented": true,
  "trusted": [
    {
      "public_key": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "name": "Anna’s \"iPhone\"\n",
      "expires_at": null
    },
    {
      "public_key": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
      "name": "Help \\ desk\t\u0001",
      "expires_at": 1700001800
    }
  ],
  "firewall_path": "C:\\Program Files\\Pellux Remote\\PelluxRemoteHost.exe",
  "firewall_asked": "1",
  "support_mode": true,
  "trusted_mac": "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
}
)json";
  // The whole text is compared, so key order, two-space indentation and the final newline are part
  // of the format.
  EXPECT_EQ(settings_text(s), expected);
  // What is written reads back as the same settings.
  EXPECT_EQ(parse_settings(expected), s);
}

TEST(SettingsText, GoldenDefaults) {
  // An empty list stays on one line as [], and the plain settings are written even when they hold
  // their defaults.
  EXPECT_EQ(settings_text(Settings{}), R"json({
  "relay_address": "",
  "pairing_enabled": true,
  "sync_clipboard": true,
  "keep_awake": true,
  "receive_files": true,
  "upnp_consented": false,
  "trusted": [],
  "firewall_path": "",
  "firewall_asked": "",
  "support_mode": false,
  "trusted_mac": ""
}
)json");
}

// The byte 0xFF cannot occur in UTF-8, and the parser rejects a file that contains it. Writing
// therefore replaces it with U+FFFD, the bytes EF BF BD; otherwise one bad device name would make
// the next load fall back to the defaults and lose all settings.
TEST(SettingsText, IllFormedUtf8InANameStillSavesALoadableFile) {
  Settings s;
  s.trusted = {{kKeyA,
                "bad\xff"
                "name",
                std::nullopt}};
  auto back = parse_settings(settings_text(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->trusted[0].name,
            "bad\xEF\xBF\xBD"
            "name");
}

class SettingsFiles : public ::testing::Test {
 protected:
  TempFolder folder_;
  FakeProtection fake_;
  std::filesystem::path file() const { return folder_.path() / "settings.json"; }
};

TEST_F(SettingsFiles, MissingOrEmptyFileLoadsTheDefaults) {
  EXPECT_EQ(load(folder_.path()), Settings{});
  EXPECT_EQ(load(folder_.path() / "no such folder"), Settings{});
  write_text(file(), "");
  EXPECT_EQ(load(folder_.path()), Settings{});
  // The text is valid JSON, but the device lacks its key, so keep_awake falls back to true along
  // with the rest. load reports no error; a caller cannot tell this from a missing file.
  write_text(file(), R"({"trusted": [{"name": "no key"}], "keep_awake": false})");
  EXPECT_EQ(load(folder_.path()), Settings{});
}

TEST_F(SettingsFiles, SaveSignsTheListWithTheFolderKeyAndReloads) {
  Settings s;
  s.trusted = {{kKeyA, "A", std::nullopt}, {kKeyB, "B", 1700001800}};
  ASSERT_TRUE(save(folder_.path(), s, fake_.protection()));
  // save created host.key and signed with it
  HostKey key = *load_or_create(folder_.path(), fake_.protection());
  // save also puts the new signature into the caller's Settings, which is why s equals the
  // reloaded file below.
  EXPECT_EQ(s.trusted_mac, list_signature(key, s.trusted));
  // An HMAC-SHA256 value has 32 bytes, so 64 hex digits.
  EXPECT_EQ(s.trusted_mac.size(), 64u);
  EXPECT_EQ(load(folder_.path()), s);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "settings.json.tmp"));
}

TEST_F(SettingsFiles, NullAndAbsentExpiryAreBothSavedAsNull) {
  write_text(file(), R"({"trusted": [{"public_key": "a", "name": "A", "expires_at": null},
                                     {"public_key": "b", "name": "B"}]})");
  Settings s = load(folder_.path());
  ASSERT_TRUE(save(folder_.path(), s, fake_.protection()));
  const std::string text = read_text(file());
  // No comma follows null, so this also pins expires_at as the last key of an entry. The second
  // device had no such key in the file and gains it on saving.
  EXPECT_NE(text.find("\"name\": \"A\",\n      \"expires_at\": null\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"name\": \"B\",\n      \"expires_at\": null\n"), std::string::npos) << text;
}

TEST_F(SettingsFiles, FailedTemporaryWriteLeavesTheOldFileIntact) {
  // The first save fills in the signature of old as well, so the comparison after the failed save
  // covers trusted_mac too.
  Settings old;
  old.keep_awake = false;
  ASSERT_TRUE(save(folder_.path(), old, fake_.protection()));
  const std::string before = read_text(file());

  // A non-empty directory where settings.json.tmp must go: neither removable nor writable,
  // even for root.
  const auto blocker = folder_.path() / "settings.json.tmp";
  std::filesystem::create_directory(blocker);
  write_text(blocker / "inside", "x");

  Settings changed;
  changed.trusted = {{kKeyA, "new", std::nullopt}};
  EXPECT_FALSE(save(folder_.path(), changed, fake_.protection()));
  // The failure comes before settings.json is touched, so the earlier file remains byte for byte.
  EXPECT_EQ(read_text(file()), before);
  EXPECT_EQ(load(folder_.path()), old);
  // The failed save must not clear away what occupies the temporary name.
  EXPECT_TRUE(std::filesystem::is_directory(blocker));
}

}  // namespace
}  // namespace pellux::host::store
