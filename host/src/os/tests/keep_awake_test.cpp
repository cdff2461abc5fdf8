#include "os/keep_awake.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace pellux::host::os {
namespace {

// What a scripted inhibitor was asked, shared with the test because the keep-awake
// thread owns (and at its end destroys) the inhibitor itself.
class Record {
 public:
  explicit Record(std::deque<std::expected<void, std::string>> script = {})
      : script_(std::move(script)) {}

  std::expected<void, std::string> answer(bool keep_awake) {
    std::lock_guard lock(mutex_);
    calls_.push_back(keep_awake);
    changed_.notify_all();
    if (script_.empty()) return {};
    auto next = script_.front();
    script_.pop_front();
    return next;
  }

  std::vector<bool> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Waits (bounded, so a broken loop fails instead of hanging) until the calls so far
  // satisfy `pred`.
  template <typename Pred>
  bool wait_for_calls(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return pred(calls_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::expected<void, std::string>> script_;
  std::vector<bool> calls_;
};

// Answers each apply from the record's script (success once it runs out).
class ScriptedInhibitor final : public SleepInhibitor {
 public:
  explicit ScriptedInhibitor(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  std::expected<void, std::string> apply(bool keep_awake) override {
    return record_->answer(keep_awake);
  }

 private:
  std::shared_ptr<Record> record_;
};

std::unexpected<std::string> failure(const char* text) {
  return std::unexpected(std::string(text));
}

TEST(KeepAwakeDriver, LogsOnceWhileFailingAndAgainAfterARecovery) {
  auto record =
      std::make_shared<Record>(std::deque<std::expected<void, std::string>>{failure("no inhibitor"),
                                                                            failure("no inhibitor"),
                                                                            failure("no inhibitor"),
                                                                            {},
                                                                            failure("bus gone"),
                                                                            {}});
  ScriptedInhibitor inhibitor(record);
  std::vector<std::string> lines;
  KeepAwakeDriver driver(inhibitor, [&](std::string_view line) { lines.emplace_back(line); });
  for (bool flag : {true, true, false, true, true, true}) driver.step(flag);
  EXPECT_EQ(lines, (std::vector<std::string>{"keep-awake: no inhibitor", "keep-awake: bus gone"}));
  EXPECT_EQ(record->calls(), (std::vector<bool>{true, true, false, true, true, true}));
}

TEST(KeepAwakeDriver, WorksWithoutALogCallback) {
  auto record = std::make_shared<Record>(
      std::deque<std::expected<void, std::string>>{failure("no inhibitor")});
  ScriptedInhibitor inhibitor(record);
  KeepAwakeDriver driver(inhibitor, nullptr);
  driver.step(true);
  EXPECT_EQ(record->calls(), (std::vector<bool>{true}));
}

TEST(KeepAwake, FollowsTheFlagAndReleasesWhenStopped) {
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto record = std::make_shared<Record>();
  KeepAwake::Options options;
  options.period = std::chrono::milliseconds(1);
  options.inhibitor = std::make_unique<ScriptedInhibitor>(record);
  auto keep_awake = KeepAwake::start(flag, std::move(options));
  ASSERT_TRUE(keep_awake.has_value()) << keep_awake.error();

  ASSERT_TRUE(
      record->wait_for_calls([](const std::vector<bool>& c) { return !c.empty() && c.back(); }));
  flag->store(false);
  ASSERT_TRUE(
      record->wait_for_calls([](const std::vector<bool>& c) { return !c.empty() && !c.back(); }));
  flag->store(true);
  ASSERT_TRUE(
      record->wait_for_calls([](const std::vector<bool>& c) { return !c.empty() && c.back(); }));

  // Stopping must not wait for the period and must leave sleep allowed.
  { auto stopped = std::move(*keep_awake); }
  const auto calls = record->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_FALSE(calls.back());
}

TEST(KeepAwake, LooksAtTheFlagAtOnceAndStopsWithoutWaitingOutThePeriod) {
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto record = std::make_shared<Record>();
  KeepAwake::Options options;
  options.period = std::chrono::hours(24);
  options.inhibitor = std::make_unique<ScriptedInhibitor>(record);
  {
    auto keep_awake = KeepAwake::start(flag, std::move(options));
    ASSERT_TRUE(keep_awake.has_value());
    ASSERT_TRUE(record->wait_for_calls([](const std::vector<bool>& c) { return !c.empty(); }));
  }
  EXPECT_EQ(record->calls(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace pellux::host::os
