#include "known_hosts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "common/encoding.h"
#include "handshake/digits.h"
#include "platform.h"

namespace pellux::client {
namespace {

namespace fs = std::filesystem;

proto::crypto::PublicKey key_of(std::uint8_t fill) {
  proto::crypto::PublicKey key{};
  key.fill(fill);
  return key;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class KnownHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempDir::create("known-hosts-test");
    ASSERT_TRUE(made.has_value()) << made.error();
    temp_.emplace(std::move(*made));
  }
  const fs::path& config() const { return temp_->path(); }
  fs::path file() const { return config() / kKnownHostsFileName; }

  const Endpoint office_{"192.168.1.20", 47800};
  const Endpoint laptop_{"fe80::1", 47801};
  std::optional<TempDir> temp_;
};

TEST_F(KnownHosts, PinsPerAddressAndReplacesOnlyThatAddress) {
  EXPECT_EQ(pinned_host_key(config(), office_), std::nullopt);  // no file yet: no pin
  ASSERT_TRUE(pin_host_key(config(), office_, key_of(1)).has_value());
  ASSERT_TRUE(pin_host_key(config(), laptop_, key_of(2)).has_value());
  ASSERT_TRUE(pin_host_key(config(), office_, key_of(3)).has_value());

  EXPECT_EQ(pinned_host_key(config(), office_), key_of(3));
  EXPECT_EQ(pinned_host_key(config(), laptop_), key_of(2));
  EXPECT_EQ(pinned_host_key(config(), Endpoint{"192.168.1.20", 47801}), std::nullopt);
  EXPECT_EQ(read_all(file()), "[fe80::1]:47801 " + proto::hex_lower(key_of(2)) + "\n" +
                                  "192.168.1.20:47800 " + proto::hex_lower(key_of(3)) + "\n");
}

TEST_F(KnownHosts, ForgetRemovesOnePinAndKeepsCommentsAndOthers) {
  const std::string other = "other:1 " + proto::hex_lower(key_of(9));
  std::ofstream(file(), std::ios::binary)
      << "# my hosts\r\n\n192.168.1.20:47800 " << proto::hex_lower(key_of(1)) << "\n" << other << "\n";
  EXPECT_EQ(forget_host(config(), office_), true);
  EXPECT_EQ(forget_host(config(), office_), false);
  EXPECT_EQ(pinned_host_key(config(), office_), std::nullopt);
  EXPECT_EQ(read_all(file()), "# my hosts\n\n" + other + "\n");
}

TEST_F(KnownHosts, ADamagedFileIsAnErrorNotAMissingPin) {
  for (const std::string& text : std::vector<std::string>{"192.168.1.20:47800\n", "192.168.1.20:47800 abcd\n",
                                 " " + proto::hex_lower(key_of(1)) + "\n",
                                 "192.168.1.20:47800 " + std::string(64, 'x') + "\n"}) {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << "# ok\n" << text;
    auto pinned = pinned_host_key(config(), office_);
    ASSERT_FALSE(pinned.has_value()) << text;
    EXPECT_NE(pinned.error().find("line 2: expected HOST:PORT"), std::string::npos) << pinned.error();
    // A check against a file it cannot read refuses rather than passing unchecked.
    EXPECT_FALSE(check_host_key(config(), office_, key_of(1)).has_value()) << text;
  }
}

TEST_F(KnownHosts, CheckPassesUnpinnedAndSameKeysAndExplainsAChangedOne) {
  EXPECT_TRUE(check_host_key(config(), office_, key_of(1)).has_value());
  ASSERT_TRUE(pin_host_key(config(), office_, key_of(1)).has_value());
  EXPECT_TRUE(check_host_key(config(), office_, key_of(1)).has_value());
  EXPECT_TRUE(check_host_key(config(), laptop_, key_of(2)).has_value());

  auto changed = check_host_key(config(), office_, key_of(2));
  ASSERT_FALSE(changed.has_value());
  const std::string& text = changed.error();
  EXPECT_TRUE(text.starts_with("the host at 192.168.1.20:47800 proved a different key")) << text;
  EXPECT_NE(text.find("pinned host ID " + proto::fingerprint_digits(key_of(1)) + ", now " +
                      proto::fingerprint_digits(key_of(2))),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("`pellux-client forget 192.168.1.20:47800`"), std::string::npos) << text;
}

}  // namespace
}  // namespace pellux::client
