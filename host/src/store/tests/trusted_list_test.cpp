/*
 * Checks the paired-device rules on plain Settings values with a fixed clock, so no result depends
 * on the real time. Several tests start from the list built by mixed(), whose limits lie one
 * second before the clock, on it and one second after it. They call a rule and then compare the
 * expiry times left behind, or the keys in list order.
 */
#include "store/trusted_list.h"

#include <gtest/gtest.h>

namespace pellux::host::store {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

// One entry of each kind around the boundary expires_at == now.
Settings mixed() {
  Settings s;
  // The order matters: tests read these entries by index, 0 to 3, and the expected key lists
  // repeat it.
  s.trusted = {
      {"future", "Future", kNow + 1},
      {"boundary", "Boundary", kNow},
      {"past", "Past", kNow - 1},
      {"permanent", "Permanent", std::nullopt},
  };
  return s;
}

// Reduces a list to its keys, so that one comparison covers both membership and order.
std::vector<std::string> keys_of(const std::vector<TrustedClient>& list) {
  std::vector<std::string> keys;
  for (const auto& c : list) keys.push_back(c.public_key);
  return keys;
}

TEST(TrustedList, TrustAndTimeLimitAroundTheBoundary) {
  struct Case {
    const char* id;
    bool trusted;
    bool time_limited;
  };
  // An expired entry still counts as time-limited, and an ID without an entry is neither trusted
  // nor limited.
  const Case cases[] = {
      {"future", true, true}, {"boundary", false, true},  // now == expires_at: time is up
      {"past", false, true},  {"permanent", true, false}, {"unknown", false, false},
  };
  const Settings s = mixed();
  for (const auto& c : cases) {
    EXPECT_EQ(is_trusted(s, c.id, kNow), c.trusted) << c.id;
    EXPECT_EQ(is_time_limited(s, c.id), c.time_limited) << c.id;
  }
}

TEST(TrustedList, ExtendAllOnlyExtendsRunningLimits) {
  Settings s = mixed();
  extend_all(s, kNow);
  // The bonus is added to the old expiry, not to now: kNow + 1 becomes kNow + 1801.
  EXPECT_EQ(s.trusted[0].expires_at, kNow + 1 + kExtendSeconds);
  EXPECT_EQ(s.trusted[1].expires_at, kNow);
  EXPECT_EQ(s.trusted[2].expires_at, kNow - 1);
  EXPECT_EQ(s.trusted[3].expires_at, std::nullopt);
}

TEST(TrustedList, ExtendAllSaturatesAtTheEndOfTime) {
  Settings s;
  // With 10 seconds left below the maximum, adding 1800 would overflow the signed type, so the
  // result has to stop at the maximum.
  s.trusted = {{"k", "n", std::numeric_limits<std::int64_t>::max() - 10}};
  extend_all(s, kNow);
  EXPECT_EQ(s.trusted[0].expires_at, std::numeric_limits<std::int64_t>::max());
}

TEST(TrustedList, MakePermanentLeavesExpiredEntriesForExpiry) {
  Settings s = mixed();
  make_permanent(s, kNow);
  EXPECT_EQ(s.trusted[0].expires_at, std::nullopt);
  EXPECT_EQ(s.trusted[1].expires_at, kNow);
  EXPECT_EQ(s.trusted[2].expires_at, kNow - 1);
  // the next expiry run removes what was already due, keeps the rest in order
  auto removed = expire_due(s, kNow, false);
  EXPECT_EQ(keys_of(removed), (std::vector<std::string>{"boundary", "past"}));
  EXPECT_EQ(keys_of(s.trusted), (std::vector<std::string>{"future", "permanent"}));
}

TEST(TrustedList, ExpireDueRemovesExactlyTheDueEntries) {
  struct Case {
    std::int64_t now;
    bool end_all;
    std::vector<std::string> removed;
    std::vector<std::string> kept;
  };
  // The rows move now across the three limits. The last one uses now = 0, where no entry is due by
  // time, so its removals can come from end_all alone.
  const Case cases[] = {
      {kNow - 2, false, {}, {"future", "boundary", "past", "permanent"}},
      {kNow - 1, false, {"past"}, {"future", "boundary", "permanent"}},
      {kNow, false, {"boundary", "past"}, {"future", "permanent"}},
      {kNow + 1, false, {"future", "boundary", "past"}, {"permanent"}},
      {0, true, {"future", "boundary", "past"}, {"permanent"}},  // "End Now"
  };
  for (const auto& c : cases) {
    Settings s = mixed();
    auto removed = expire_due(s, c.now, c.end_all);
    EXPECT_EQ(keys_of(removed), c.removed) << c.now << " " << c.end_all;
    EXPECT_EQ(keys_of(s.trusted), c.kept) << c.now << " " << c.end_all;
  }
}

TEST(TrustedList, TakeAllEmptiesTheList) {
  Settings s = mixed();
  auto taken = take_all(s);
  // Unlike expire_due with end_all, this takes the permanent entry too.
  EXPECT_EQ(keys_of(taken), (std::vector<std::string>{"future", "boundary", "past", "permanent"}));
  EXPECT_TRUE(s.trusted.empty());
}

TEST(TrustedList, AddDeviceReplacesEveryEntryOfTheSameClient) {
  Settings s;
  // The key "a" stands on both sides of "b", so replacing just the first match would leave a stale
  // entry behind.
  s.trusted = {{"a", "old 1", std::nullopt}, {"b", "B", std::nullopt}, {"a", "old 2", kNow}};
  add_device(s, {"a", "new", kNow + 3600});
  ASSERT_EQ(s.trusted.size(), 2u);
  EXPECT_EQ(s.trusted[0], (TrustedClient{"b", "B", std::nullopt}));
  EXPECT_EQ(s.trusted[1], (TrustedClient{"a", "new", kNow + 3600}));
}

}  // namespace
}  // namespace pellux::host::store
