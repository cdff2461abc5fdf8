#include "main/runtime_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "store/tests/test_support.h"

namespace pellux::host::startup {
namespace {

using store::testing::FakeProtection;
using store::testing::read_text;
using store::testing::TempFolder;

struct RelayCase {
  std::optional<std::string> env;
  std::string expected;
};

TEST(RelayOverride, ReplacesRelayAddressWhenSetToValidText) {
  const RelayCase cases[] = {
      {std::nullopt, "relay.example:47900"},
      {"other.example:1234", "other.example:1234"},
      {"off", "off"},
      {"", ""},                                   // set, even if empty
      {"bad\xff" "text", "relay.example:47900"},  // not valid UTF-8
  };
  for (const auto& c : cases) {
    store::Settings s;
    s.relay_address = "relay.example:47900";
    EXPECT_EQ(with_relay_override(s, c.env).relay_address, c.expected)
        << "VELOCANE_RELAY=" << c.env.value_or("(unset)");
  }
}

TEST(RuntimeSettings, OverrideStaysInMemoryAndKeepAwakeReachesTheFlag) {
  TempFolder folder;
  FakeProtection fake;
  store::Settings loaded;
  loaded.relay_address = "relay.example:47900";
  loaded.keep_awake = false;
  ASSERT_TRUE(store::save(folder.path(), loaded, fake.protection()).has_value());
  const std::string file_before = read_text(folder.path() / "settings.json");

  std::atomic<bool> flag{true};
  auto store = make_settings_store(folder.path(), loaded,
                                   *store::load_or_create(folder.path(), fake.protection()),
                                   std::string("mine.example:1"), flag,
                                   [] { return std::int64_t{1'700'000'000}; });
  EXPECT_EQ(store->snapshot().relay_address, "mine.example:1");
  EXPECT_FALSE(flag.load());
  EXPECT_EQ(read_text(folder.path() / "settings.json"), file_before);

  loaded.keep_awake = true;
  std::atomic<bool> other{false};
  (void)make_settings_store(folder.path(), loaded,
                            *store::load_or_create(folder.path(), fake.protection()), std::nullopt,
                            other, [] { return std::int64_t{1'700'000'000}; });
  EXPECT_TRUE(other.load());
}

}  // namespace
}  // namespace pellux::host::startup
