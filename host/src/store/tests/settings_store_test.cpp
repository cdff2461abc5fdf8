/*
 * Drives SettingsStore with a clock the test sets by hand and reads settings.json back as a new
 * start would. The store is built without a key, so its first save creates host.key through the
 * fake protection, and signature_holds later loads that same key to check the saved list. Together
 * the tests show which operations save by themselves and which leave it to the caller.
 */
#include "store/settings_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/host_key.h"
#include "store/trusted_list.h"
#include "store/tests/test_support.h"

namespace pellux::host::store {
namespace {

using testing::FakeProtection;
using testing::TempFolder;

constexpr std::int64_t kStart = 1'700'000'000;

class StoreTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  FakeProtection fake_;
  std::atomic<std::int64_t> now_{kStart};

  // The store can be neither copied nor moved, so it has to be returned as a temporary that is
  // built directly in the caller's variable. The clock captures this, so the store must not
  // outlive the fixture.
  SettingsStore make(Settings initial) {
    return SettingsStore(
        folder_.path(), std::move(initial), [this] { return now_.load(); }, fake_.protection());
  }
  std::filesystem::path file() const { return folder_.path() / "settings.json"; }
  // What the next start would see: the saved list and whether its signature holds.
  Settings on_disk() const { return load(folder_.path()); }
  // Passes marked as true because a mismatch is ignored for an unmarked key, and the check would
  // then prove nothing. Call it after a save, when host.key exists.
  bool signature_holds(const Settings& s) const {
    return !check_paired_list(s, *load_or_create(folder_.path(), fake_.protection()),
                              /*marked=*/true);
  }
};

Settings with_help_session() {
  Settings s;
  s.trusted = {{"own", "My iPad", std::nullopt}, {"help", "Helper’s iPhone", kStart + 60}};
  return s;
}

TEST_F(StoreTest, TrustFollowsTheInjectedClock) {
  auto store = make(with_help_session());
  EXPECT_TRUE(store.is_trusted("help"));
  now_ = kStart + 59;
  EXPECT_TRUE(store.is_trusted("help"));
  // The limit itself is already too late: trusted at +59 s, no longer at +60 s. The entry stays in
  // the list, still time-limited, until expire_due removes it.
  now_ = kStart + 60;
  EXPECT_FALSE(store.is_trusted("help"));
  EXPECT_TRUE(store.is_time_limited("help"));
  EXPECT_TRUE(store.is_trusted("own"));
}

TEST_F(StoreTest, ExpireDueSavesBeforeItReturnsTheRemovedDevices) {
  auto store = make(with_help_session());
  EXPECT_TRUE(store.expire_due(false).empty());
  EXPECT_FALSE(std::filesystem::exists(file())) << "nothing removed, nothing saved";

  now_ = kStart + 60;
  auto removed = store.expire_due(false);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].name, "Helper’s iPhone");
  const Settings saved = on_disk();
  ASSERT_EQ(saved.trusted.size(), 1u);
  EXPECT_EQ(saved.trusted[0].public_key, "own");
  EXPECT_TRUE(signature_holds(saved));
}

TEST_F(StoreTest, EndNowRemovesRunningHelpToo) {
  auto store = make(with_help_session());
  // The clock still stands at kStart, 60 s before the help entry ends, so only end_all can remove
  // it; the permanent device stays.
  auto removed = store.expire_due(true);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].public_key, "help");
  EXPECT_EQ(on_disk().trusted.size(), 1u);
}

TEST_F(StoreTest, ExtendAndMakePermanentAreSaved) {
  auto store = make(with_help_session());
  store.extend_all();
  // The extension is added to the old expiry, not to the current time.
  EXPECT_EQ(on_disk().trusted[1].expires_at, kStart + 60 + kExtendSeconds);
  store.make_permanent();
  EXPECT_EQ(on_disk().trusted[1].expires_at, std::nullopt);
  EXPECT_TRUE(signature_holds(on_disk()));
}

TEST_F(StoreTest, TakeAllLeavesTheSaveToTheCaller) {
  auto store = make(with_help_session());
  ASSERT_TRUE(store.save());
  auto taken = store.take_all();
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_EQ(on_disk().trusted.size(), 2u);
  ASSERT_TRUE(store.save());
  EXPECT_TRUE(on_disk().trusted.empty());
  EXPECT_TRUE(signature_holds(on_disk()));
}

TEST_F(StoreTest, ConcurrentPairingsAllReachTheFile) {
  auto store = make(Settings{});
  constexpr int kThreads = 6;
  constexpr int kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kEach; ++i) {
        // IDs such as "2-5" are unique across threads, since add_device would replace an entry
        // with the same ID.
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        store.add_device({id, "device " + id, std::nullopt});
      }
    });
  }
  for (auto& th : threads) th.join();
  const Settings saved = on_disk();
  // 6 threads with 8 devices each make 48. Change and save share one lock, so the last save to run
  // holds them all.
  EXPECT_EQ(saved.trusted.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(saved.trusted, store.snapshot().trusted);
  EXPECT_TRUE(signature_holds(saved));
}

TEST_F(StoreTest, UpdateChangesAndSaves) {
  auto store = make(Settings{});
  store.update([](Settings& s) { s.sync_clipboard = false; });
  EXPECT_FALSE(store.snapshot().sync_clipboard);
  EXPECT_FALSE(on_disk().sync_clipboard);
}

}  // namespace
}  // namespace pellux::host::store
