/*
 * Pins how the host key is stored and how it signs the paired list: values derived from a known
 * seed, the exact text that is signed, which host.key contents are kept, replaced or counted as
 * marked, and what a failed write or protection leaves behind. The KeyFiles fixture gives a test
 * its own folder and a fake protection that records released blobs and can be told to fail. The
 * start() helper near the end chains the same functions in the order a start needs, so its tests
 * show how marker, signature and saved list depend on each other.
 */
#include "store/host_key.h"

#include <gtest/gtest.h>

#include "common/encoding.h"
#include "handshake/digits.h"
#include "store/tests/test_support.h"

namespace pellux::host::store {
namespace {

using testing::FakeProtection;
using testing::TempFolder;

// RFC 8032 section 7.1, test 1.
constexpr char kSeedHex[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key of the same test vector; the file tests compare against it to tell whether a
// loaded key is still the known one.
constexpr char kPublicHex[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Dereferences the decoded value without a check, so the text must be valid hex.
proto::Bytes hex(std::string_view text) { return *proto::hex_decode(text); }

HostKey rfc_key() {
  const proto::Bytes seed = hex(kSeedHex);
  // The fixed-extent span does not check the length: kSeedHex has 64 digits, which decode to
  // exactly the 32 bytes read here.
  return HostKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
}

// put_plaintext and plaintext_on_disk work beneath load_or_create, so a test can plant or inspect
// the exact bytes that host.key protects.
class KeyFiles : public ::testing::Test {
 protected:
  TempFolder folder_;
  FakeProtection fake_;
  // Members are initialised in declaration order, so fake_ has to stay above this one.
  KeyProtection protection_ = fake_.protection();

  std::filesystem::path key_file() const { return folder_.path() / "host.key"; }
  void put_plaintext(proto::ByteView plaintext) {
    const proto::Bytes blob = FakeProtection::blob_of(plaintext);
    testing::write_text(key_file(), proto::as_text(blob));
  }
  proto::Bytes plaintext_on_disk() const {
    const std::string blob = testing::read_text(key_file());
    auto plain = protection_.unprotect(proto::as_bytes(blob));
    // A blob that cannot be unprotected comes back as empty bytes, so the size checks in the tests
    // catch that case too.
    return plain ? proto::Bytes(plain->view().begin(), plain->view().end()) : proto::Bytes{};
  }
};

TEST(HostKey, DerivedValuesOfAKnownSeed) {
  const HostKey key = rfc_key();
  EXPECT_EQ(proto::hex_lower(key.public_key()), kPublicHex);
  EXPECT_EQ(key.fingerprint(), "21FE-31DF-A154-A261");
  EXPECT_EQ(key.host_id(), "0838 9027 4913");
  // The host ID comes from the public key alone, so replacing the key also changes the ID that
  // users see.
  EXPECT_EQ(key.host_id(), proto::fingerprint_digits(key.public_key()));
}

TEST(ListSignature, EmptyListIsTheMacOfTwoBrackets) {
  // Independently computed: HMAC-SHA256(SHA-256("pellux trusted list v1" ‖ seed), "[]").
  EXPECT_EQ(trusted_list_text({}), "[]");
  EXPECT_EQ(list_signature(rfc_key(), {}),
            "31161602f7c192b742e7260f7acabe31e6d200f797fcd79164987648df5efc8f");
}

TEST(ListSignature, CompactListTextAndItsMac) {
  const std::vector<TrustedClient> list = {
      {std::string(32, 'a') + std::string(32, 'b'), "Anna’s \"iPhone\"\n", std::nullopt},
      {std::string(64, 'c'), "Help", 1700001800},
  };
  // The signed text has no whitespace, unlike the indented settings.json. Quotes and the newline
  // are escaped, the curly apostrophe stays as UTF-8, and a missing expiry is written as null.
  // Changing any of this would make signatures already stored in settings files stop matching.
  EXPECT_EQ(trusted_list_text(list),
            "[{\"public_key\":\"" + list[0].public_key +
                "\",\"name\":\"Anna’s \\\"iPhone\\\"\\n\",\"expires_at\":null},"
                "{\"public_key\":\"" +
                list[1].public_key + "\",\"name\":\"Help\",\"expires_at\":1700001800}]");
  const std::vector<TrustedClient> golden = {
      {"abababababababababababababababababababababababababababababababab", "Anna’s \"iPhone\"\n",
       std::nullopt},
      {"cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "Help", 1700001800},
  };
  EXPECT_EQ(list_signature(rfc_key(), golden),
            "474169d266a873e470fb201deec65e5bd3a3bf1ab1f8e8b4c895bd9d3b0195c0");
}

TEST(ListSignature, EveryFieldIsCovered) {
  const HostKey key = rfc_key();
  const std::vector<TrustedClient> base = {{std::string(64, 'a'), "iPhone", std::nullopt},
                                           {std::string(64, 'b'), "iPad", 5}};
  const std::string mac = list_signature(key, base);
  // Five copies of the list, each altered in one place, so a MAC that stayed equal names the
  // uncovered field by its index.
  std::vector<std::vector<TrustedClient>> changed(5, base);
  changed[0][0].name = "iPhonf";            // one character of a name
  changed[1][1].public_key.back() = 'c';    // one digit of a client ID
  changed[2][1].expires_at = 6;             // a time limit
  // No expiry is signed as null and this one as the number 0, so the two cannot be swapped
  // unnoticed.
  changed[3][0].expires_at = 0;             // permanent → time-limited
  std::swap(changed[4][0], changed[4][1]);  // the order
  for (std::size_t i = 0; i < changed.size(); ++i)
    EXPECT_NE(list_signature(key, changed[i]), mac) << i;
  // another key signs differently
  const proto::Bytes other(32, 7);
  EXPECT_NE(
      list_signature(HostKey::from_seed(std::span<const std::uint8_t, 32>(other.data(), 32)), base),
      mac);
}

TEST(CheckPairedList, TamperingOnlyCountsWithAMarkedKey) {
  const HostKey key = rfc_key();
  Settings s;
  s.trusted = {{std::string(64, 'a'), "iPhone", std::nullopt}};
  const std::string good = list_signature(key, s.trusted);
  struct Case {
    std::string mac;
    bool marked;
    bool tampered;
  };
  // With a marked key the MAC has to match over its full length: an empty one, the first 63 digits
  // and a 65-digit one with the right start all count as tampering. With an unmarked key even a
  // wrong MAC is accepted.
  const Case cases[] = {
      {good, true, false},
      {good, false, false},
      {std::string(64, '0'), true, true},
      {std::string(64, '0'), false, false},
      {"", true, true},
      {good.substr(0, 63), true, true},
      {good + "0", true, true},
  };
  for (const auto& c : cases) {
    s.trusted_mac = c.mac;
    EXPECT_EQ(check_paired_list(s, key, c.marked), c.tampered) << c.mac << " " << c.marked;
  }
}

TEST_F(KeyFiles, MissingFileIsCreatedUnmarkedAndThenStable) {
  const HostKey created = *load_or_create(folder_.path(), protection_);
  const proto::Bytes plain = plaintext_on_disk();
  // A new file holds the bare 32-byte seed, without the marker byte that write_marked appends.
  ASSERT_EQ(plain.size(), 32u);
  EXPECT_TRUE(std::ranges::equal(plain, created.signing_key().seed().span()));
  EXPECT_FALSE(is_marked(folder_.path(), protection_));

  // A second load has to read the stored key, not make another, or the host ID would change at
  // each start.
  const HostKey again = *load_or_create(folder_.path(), protection_);
  EXPECT_EQ(again.public_key(), created.public_key());
  EXPECT_EQ(again.host_id(), created.host_id());
  EXPECT_EQ(again.fingerprint(), created.fingerprint());
}

TEST_F(KeyFiles, UnusableFilesAreReplacedByANewKey) {
  const proto::Bytes seed = hex(kSeedHex);
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  // Three ways to be unusable: bytes that are no blob, an empty file, and a blob that unprotects
  // to a seed one byte short.
  const Case cases[] = {
      {"garbage", [&] { testing::write_text(key_file(), "this is no protected key"); }},
      {"empty", [&] { testing::write_text(key_file(), ""); }},
      {"31 bytes", [&] { put_plaintext(proto::ByteView(seed).first(31)); }},
  };
  for (const auto& c : cases) {
    c.prepare();
    const HostKey key = *load_or_create(folder_.path(), protection_);
    EXPECT_NE(proto::hex_lower(key.public_key()), kPublicHex) << c.what;
    // The replacement must also reach the disk: the stored seed has to be that of the key just
    // returned, or the next start would get a different one.
    const proto::Bytes plain = plaintext_on_disk();
    ASSERT_EQ(plain.size(), 32u) << c.what;
    EXPECT_TRUE(std::ranges::equal(plain, key.signing_key().seed().span())) << c.what;
  }
  // This covers the 31-byte file as well, whose blob does unprotect but holds too little.
  EXPECT_TRUE(fake_.state->forgotten.empty()) << "what could not be read is not released";
}

TEST_F(KeyFiles, LongerPlaintextUsesItsFirst32Bytes) {
  for (std::size_t extra : {1u, 2u, 40u}) {
    proto::Bytes plain = hex(kSeedHex);
    // The filler is 1, so one extra byte gives exactly the marked form, 33 bytes ending in 1; the
    // other sizes are 34 and 72 bytes.
    plain.resize(32 + extra, 1);
    put_plaintext(plain);
    EXPECT_EQ(proto::hex_lower(load_or_create(folder_.path(), protection_)->public_key()),
              kPublicHex)
        << extra;
    // Loading must not trim the file to 32 bytes, because that would remove the marker.
    EXPECT_EQ(plaintext_on_disk(), plain) << "a usable file is left as it is";
  }
}

TEST_F(KeyFiles, MarkedMeansExactly33BytesEndingInOne) {
  struct Case {
    std::size_t size;
    std::uint8_t last;
    bool marked;
  };
  // Size and last byte both count: 33 bytes ending in 2 are unmarked, and so are 34 ending in 1.
  // In the 32-byte case the last byte belongs to the seed.
  const Case cases[] = {
      {32, 0, false}, {33, 1, true}, {33, 0, false}, {33, 2, false}, {34, 1, false}};
  for (const auto& c : cases) {
    proto::Bytes plain(c.size, 9);
    plain.back() = c.last;
    put_plaintext(plain);
    EXPECT_EQ(is_marked(folder_.path(), protection_), c.marked) << c.size << "/" << int(c.last);
  }
  // An unreadable or missing file answers false instead of failing, so callers treat it as
  // unmarked.
  testing::write_text(key_file(), "garbage");
  EXPECT_FALSE(is_marked(folder_.path(), protection_));
  std::filesystem::remove(key_file());
  EXPECT_FALSE(is_marked(folder_.path(), protection_));
}

TEST_F(KeyFiles, WriteMarkedKeepsTheKeyAndReleasesTheOldBlob) {
  const HostKey key = *load_or_create(folder_.path(), protection_);
  const std::string old_blob = testing::read_text(key_file());
  ASSERT_TRUE(write_marked(folder_.path(), key, protection_));
  EXPECT_TRUE(is_marked(folder_.path(), protection_));
  proto::Bytes expected(key.signing_key().seed().span().begin(),
                        key.signing_key().seed().span().end());
  expected.push_back(1);
  EXPECT_EQ(plaintext_on_disk(), expected);
  EXPECT_EQ(load_or_create(folder_.path(), protection_)->public_key(), key.public_key());
  // Creating and loading release nothing, so the single entry is the blob that write_marked
  // replaced.
  ASSERT_EQ(fake_.state->forgotten.size(), 1u);
  EXPECT_EQ(proto::as_text(fake_.state->forgotten[0]), old_blob);
}

TEST_F(KeyFiles, FailedWriteKeepsTheOldFileAndReleasesTheNewBlob) {
  const HostKey key = *load_or_create(folder_.path(), protection_);
  const std::string before = testing::read_text(key_file());
  // A directory with something in it occupies the temporary name, so the new content cannot be
  // written there and the replacement of host.key never happens.
  const auto blocker = folder_.path() / "host.key.tmp";
  std::filesystem::create_directory(blocker);
  testing::write_text(blocker / "inside", "x");

  EXPECT_FALSE(write_marked(folder_.path(), key, protection_));
  EXPECT_EQ(testing::read_text(key_file()), before);
  // The released blob is the new one, which no file refers to. Releasing the old one would give up
  // the blob that host.key still holds.
  ASSERT_EQ(fake_.state->forgotten.size(), 1u);
  EXPECT_NE(proto::as_text(fake_.state->forgotten[0]), before);
}

TEST_F(KeyFiles, ProtectionFailureStillGivesAKeyForThisRun) {
  fake_.state->fail_protect = true;
  const HostKey first = *load_or_create(folder_.path(), protection_);
  EXPECT_FALSE(std::filesystem::exists(key_file()));
  const HostKey second = *load_or_create(folder_.path(), protection_);
  // Nothing was stored, so each call makes its own key; a host in this state has to hold on to the
  // first one for its whole run.
  EXPECT_NE(first.public_key(), second.public_key());
}

TEST_F(KeyFiles, KeyFileIsOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits";
#else
  (void)load_or_create(folder_.path(), protection_);
  EXPECT_EQ(std::filesystem::status(key_file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The marked rewrite is checked separately because it replaces the file, and the new one must be
  // given the narrow permissions again.
  write_marked(folder_.path(), rfc_key(), protection_);
  EXPECT_EQ(std::filesystem::status(key_file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

}  // namespace
}  // namespace pellux::host::store

namespace pellux::host::store {
namespace {

// The paired-list check as start-up runs it: key, marker, decision, marked rewrite, save.
struct StartResult {
  // The state after the check: its trusted list is empty when tampered is true.
  Settings settings;
  bool tampered;
};

// The mark is read before write_marked runs, since a mismatch counts only with a marked key;
// marking first would drop the list of a host whose key file is still unmarked. The save comes
// last, so the list, kept or emptied, is signed again and passes the stricter check of the next
// start.
StartResult start(const std::filesystem::path& folder, const KeyProtection& protection) {
  Settings settings = load(folder);
  const HostKey key = *load_or_create(folder, protection);
  const bool marked = is_marked(folder, protection);
  const bool tampered = check_paired_list(settings, key, marked);
  if (tampered) settings.trusted.clear();
  if (!marked) (void)write_marked(folder, key, protection);
  (void)save(folder, settings, protection);
  return {std::move(settings), tampered};
}

TEST_F(KeyFiles, ListEditedOutsideTheHostIsDroppedAtTheNextStart) {
  EXPECT_FALSE(start(folder_.path(), protection_).tampered);  // first start: new key, unmarked
  EXPECT_TRUE(is_marked(folder_.path(), protection_));

  Settings paired = load(folder_.path());
  paired.trusted = {{std::string(64, 'a'), "iPhone", std::nullopt}};
  ASSERT_TRUE(save(folder_.path(), paired, protection_));
  auto clean = start(folder_.path(), protection_);
  EXPECT_FALSE(clean.tampered);
  EXPECT_EQ(clean.settings.trusted.size(), 1u);

  // A hand edit that adds a device.
  const auto file = folder_.path() / "settings.json";
  std::string text = testing::read_text(file);
  const std::string entry = "\"name\": \"iPhone\"";
  // The inserted text closes the first entry after an unknown key and opens a second one. The
  // expires_at that followed the original name now ends the second entry, so the file stays valid
  // JSON, and the first device, left without an expiry, reads as permanent.
  text.replace(text.find(entry), entry.size(),
               "\"name\": \"iPhone\", \"x\": 1}, {\"public_key\": \"" + std::string(64, 'b') +
                   "\", \"name\": \"intruder\"");
  testing::write_text(file, text);
  // Proves that the edit still parses. A malformed file would load as the defaults, and the
  // empty-list expectations below would then hold for the wrong reason.
  ASSERT_EQ(load(folder_.path()).trusted.size(), 2u);
  auto edited = start(folder_.path(), protection_);
  EXPECT_TRUE(edited.tampered);
  EXPECT_TRUE(edited.settings.trusted.empty());
  EXPECT_TRUE(load(folder_.path()).trusted.empty()) << "the emptied list is saved";
  // The previous start saved the emptied list with a matching signature, so the tampering is
  // reported once.
  EXPECT_FALSE(start(folder_.path(), protection_).tampered);
}

TEST_F(KeyFiles, MismatchWithAnUnmarkedKeyIsNoTampering) {
  const proto::Bytes seed = hex(kSeedHex);
  put_plaintext(seed);  // an older, unmarked key file
  testing::write_text(folder_.path() / "settings.json",
                      R"({"trusted": [{"public_key": "k", "name": "n"}], "trusted_mac": "stale"})");
  // Traced through start(): the key is unmarked, so the wrong MAC is ignored and the device stays;
  // then the key gets its marker and the save replaces "stale" with a real signature.
  auto result = start(folder_.path(), protection_);
  EXPECT_FALSE(result.tampered);
  EXPECT_EQ(result.settings.trusted.size(), 1u);
  EXPECT_TRUE(is_marked(folder_.path(), protection_));
  EXPECT_EQ(proto::hex_lower(load_or_create(folder_.path(), protection_)->public_key()), kPublicHex);
  EXPECT_FALSE(start(folder_.path(), protection_).tampered)
      << "the next start finds the list signed";
}

}  // namespace
}  // namespace pellux::host::store
