#include "key_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "platform.h"
#include "private_file.h"

namespace pellux::client {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, std::string_view text, mode_t mode) {
  { std::ofstream(p, std::ios::binary) << text; }
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempDir::create("client-key-test");
    ASSERT_TRUE(made.has_value()) << made.error();
    temp_.emplace(std::move(*made));
  }
  fs::path root() const { return temp_->path(); }

  std::optional<TempDir> temp_;
};

// A umask of 0 lets every bit through: a folder or file that is owner-only only because
// the usual umask 022 hid the rest would show up here.
class NoUmask {
 public:
  NoUmask() : saved_(::umask(0)) {}
  ~NoUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST_F(KeyStoreTest, FirstUseCreatesOwnerOnlyFoldersAndKeyFile) {
  NoUmask no_umask;
  const fs::path dir = root() / "home" / ".config" / "pellux-client";
  auto key = load_or_create_device_key(dir);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_TRUE(key->created);
  EXPECT_EQ(key->file, dir / "device.key");

  for (const fs::path& d : {root() / "home", root() / "home" / ".config", dir}) {
    EXPECT_EQ(mode_of(d), 0700u) << d;
  }
  EXPECT_EQ(mode_of(key->file), 0600u);
  // Only the key: no temporary file is left beside it.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"device.key"});

  // The documented format: 64 lower-case hexadecimal digits of the seed and a newline.
  const std::string text = read_all(key->file);
  ASSERT_EQ(text.size(), 65u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 64u);
  auto seed = parse_device_key(proto::as_bytes(text));
  ASSERT_TRUE(seed.has_value());
  EXPECT_EQ(proto::crypto::Ed25519Key::from_seed(seed->span()).public_key(),
            key->key.public_key());
}

TEST_F(KeyStoreTest, LaterUseReturnsTheSameKeyAndLeavesTheFileAlone) {
  auto first = load_or_create_device_key(root());
  ASSERT_TRUE(first.has_value()) << first.error();
  const std::string text = read_all(first->file);

  auto second = load_or_create_device_key(root());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->key.public_key(), first->key.public_key());
  EXPECT_EQ(read_all(first->file), text);
}

TEST_F(KeyStoreTest, ReadsAKeyFileWrittenByHand) {
  // Upper-case digits and a Windows line end are accepted too.
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += fmt::format("{:02X}", i);
  write_file(root() / "device.key", hex + "\r\n", 0600);

  auto key = load_or_create_device_key(root());
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_FALSE(key->created);
  proto::ByteArray<32> seed{};
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(key->key.public_key(), proto::crypto::Ed25519Key::from_seed(seed).public_key());
}

TEST_F(KeyStoreTest, CorruptKeyFileIsReportedAndNeverReplaced) {
  const std::string hex64(64, 'a');
  const std::string cases[] = {
      "",
      "\n",
      std::string(63, 'a') + "\n",
      std::string(65, 'a') + "\n",
      hex64 + "\n\n",
      hex64 + " ",
      std::string(63, 'a') + "g\n",
      std::string(32, '\x01'),  // the raw seed instead of its hexadecimal text
      std::string(5000, 'a'),
  };
  const fs::path file = root() / "device.key";
  for (const std::string& text : cases) {
    write_file(file, text, 0600);
    auto key = load_or_create_device_key(root());
    ASSERT_FALSE(key.has_value()) << "content of " << text.size() << " bytes";
    EXPECT_NE(key.error().find(file.string() + " is corrupt (expected 64 hexadecimal digits)"),
              std::string::npos)
        << key.error();
    EXPECT_EQ(read_all(file), text);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(names_in(root()), std::vector<std::string>{"device.key"});
  }
}

TEST_F(KeyStoreTest, KeyFileOthersCanReadIsRefused) {
  const fs::path file = root() / "device.key";
  const std::string text = std::string(64, '1') + "\n";
  write_file(file, text, 0644);
  auto key = load_or_create_device_key(root());
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), fmt::format("{} is open to other users (mode 0644); make it private "
                                     "with `chmod 600 {}`",
                                     file.string(), file.string()));
  EXPECT_EQ(read_all(file), text);
  EXPECT_EQ(mode_of(file), 0644u);
}

TEST_F(KeyStoreTest, FileInPlaceOfTheFolderIsAnError) {
  write_file(root() / "config", "not a folder", 0600);
  auto key = load_or_create_device_key(root() / "config" / "pellux-client");
  ASSERT_FALSE(key.has_value());
  EXPECT_NE(key.error().find("is not a folder"), std::string::npos) << key.error();
  EXPECT_EQ(read_all(root() / "config"), "not a folder");
}

TEST_F(KeyStoreTest, CreatingAPrivateFileNeverReplacesOneThatExists) {
  // The second of two processes creating the key at once must not overwrite the key the
  // first one may already have used.
  const fs::path file = root() / "device.key";
  auto first = create_private_file(file, proto::as_bytes("first"));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(*first);
  auto second = create_private_file(file, proto::as_bytes("second"));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_all(file), "first");
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"device.key"});
}

TEST(DefaultConfigDir, FollowsTheVariablesInOrder) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    const char* expected;  // nullptr: no folder can be found
  };
  const Case cases[] = {
      {{{"PELLUX_CLIENT_HOME", "/srv/pc"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/srv/pc"},
      {{{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/h"}}, "/x/conf/pellux-client"},
      {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}, "/h/.config/pellux-client"},
      {{{"HOME", "/home/ann"}}, "/home/ann/.config/pellux-client"},
      {{{"XDG_CONFIG_HOME", "relative"}}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    auto dir = default_config_dir([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    if (c.expected == nullptr) {
      ASSERT_FALSE(dir.has_value());
      EXPECT_NE(dir.error().find("PELLUX_CLIENT_HOME"), std::string::npos);
    } else {
      ASSERT_TRUE(dir.has_value()) << dir.error();
      EXPECT_EQ(*dir, fs::path(c.expected));
    }
  }
}

}  // namespace
}  // namespace pellux::client
