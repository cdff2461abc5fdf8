#include "session/session_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/thread_name.h"
#include "session/tests/admission_test_support.h"

namespace pellux::host::session {
namespace {

using namespace std::chrono_literals;
using namespace admission_testing;

TEST(GuardDecision, ClosesWhatIsNotAuthorizedInTime) {
  struct Case {
    GuardCheck check;
    GuardFacts facts;  // running, authorized, pairing pending
    GuardAction action;
  };
  const Case cases[] = {
      // At 60 s: hello and pairing must have started.
      {GuardCheck::StartPairing, {true, false, false}, GuardAction::Close},
      {GuardCheck::StartPairing, {true, false, true}, GuardAction::KeepWatching},
      {GuardCheck::StartPairing, {true, true, false}, GuardAction::KeepWatching},
      {GuardCheck::StartPairing, {true, true, true}, GuardAction::KeepWatching},
      {GuardCheck::StartPairing, {false, false, false}, GuardAction::Stop},
      // At 260 s: only an authorized session goes on; a pairing still pending has had its time.
      {GuardCheck::FinishPairing, {true, false, true}, GuardAction::Close},
      {GuardCheck::FinishPairing, {true, false, false}, GuardAction::Close},
      {GuardCheck::FinishPairing, {true, true, false}, GuardAction::Stop},
      {GuardCheck::FinishPairing, {true, true, true}, GuardAction::Stop},
      {GuardCheck::FinishPairing, {false, false, true}, GuardAction::Stop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guard_decision(c.check, c.facts), c.action)
        << (c.check == GuardCheck::StartPairing ? "60 s" : "260 s") << " running=" << c.facts.running
        << " authorized=" << c.facts.authorized << " pending=" << c.facts.pairing_pending;
  }
}

struct Flags {
  bool authorized = false;
  bool pairing_pending = false;
};

// One session watched by a guard whose waits are scripted: the n-th wait sets the session's
// flags to what they are when it runs out, then reports the time as passed (or the session
// as ended). No wait takes real time.
class GuardRun {
 public:
  GuardRun(std::vector<Flags> flags_at_each_check, int ended_at_wait = 0) {
    auto duplicate = pair_.server.duplicate();
    EXPECT_TRUE(duplicate.has_value());
    GuardWaiter wait = [this, flags = std::move(flags_at_each_check), ended_at_wait](
                           GuardSignal&, std::chrono::milliseconds limit) {
      waits_.push_back(limit);
      thread_name_ = proto::current_thread_name();
      if (static_cast<int>(waits_.size()) == ended_at_wait) return true;
      const Flags& f = flags.at(waits_.size() - 1);
      std::lock_guard lock(shared_->mutex);
      shared_->authorized = f.authorized;
      shared_->pairing_pending = f.pairing_pending;
      return false;
    };
    auto guard = start_session_guard(shared_, running_, std::move(*duplicate), GuardTiming{}, std::move(wait));
    EXPECT_TRUE(guard.has_value());
    if (guard) guard_ = std::move(*guard);
  }

  // Waits for the guard to have finished by itself (every scripted wait returns at once)
  // and reports whether it closed the session.
  bool closed() {
    guard_.session_ended();
    const bool flag_cleared = !running_->load();
    // The session's own handle still works unless the connection was shut down.
    const bool can_send = pair_.server.send_all(proto::to_bytes("x")).has_value();
    const std::string got = read_some(pair_.client, 1);
    EXPECT_EQ(flag_cleared, got == "<eof>") << "the flag and the shutdown go together";
    EXPECT_EQ(can_send, got == "x");
    return flag_cleared;
  }

  std::vector<std::chrono::milliseconds> waits_;
  std::string thread_name_;

 private:
  SocketPair pair_ = socket_pair();
  std::shared_ptr<SessionShared> shared_ = std::make_shared<SessionShared>();
  RunningFlag running_ = std::make_shared<std::atomic<bool>>(true);
  SessionGuard guard_;
};

TEST(SessionGuard, DecidesAtSixtyAndTwoHundredSixtySeconds) {
  struct Case {
    const char* name;
    std::vector<Flags> flags;  // at 60 s, at 260 s
    bool closed;
    std::vector<std::chrono::milliseconds> waits;
  };
  const Case cases[] = {
      {"no hello or pairing within 60 s", {{false, false}}, true, {60s}},
      {"pairing started, never finished", {{false, true}, {false, true}}, true, {60s, 200s}},
      {"pairing started and authorized in time", {{false, true}, {true, false}}, false, {60s, 200s}},
      {"a known device", {{true, false}, {true, false}}, false, {60s, 200s}},
      {"authorization taken back by a later hello", {{true, false}, {false, false}}, true, {60s, 200s}},
  };
  for (const Case& c : cases) {
    GuardRun run(c.flags);
    EXPECT_EQ(run.closed(), c.closed) << c.name;
    EXPECT_EQ(run.waits_, c.waits) << c.name;
    EXPECT_EQ(run.thread_name_, "vc-guard") << c.name;
  }
}

TEST(SessionGuard, ASessionThatEndsFirstIsLeftAlone) {
  // Ended during the first wait: the flags say "close", but nothing is checked any more.
  GuardRun first({{false, false}}, /*ended_at_wait=*/1);
  EXPECT_FALSE(first.closed());
  EXPECT_EQ(first.waits_.size(), 1u);

  GuardRun second({{false, true}, {false, false}}, /*ended_at_wait=*/2);
  EXPECT_FALSE(second.closed());
  EXPECT_EQ(second.waits_.size(), 2u);
}

TEST(SessionGuard, SessionEndedWakesARealWait) {
  // The default waiter with the real 60 s: session_ended must wake it, or this test hangs.
  SocketPair pair = socket_pair();
  auto duplicate = pair.server.duplicate();
  ASSERT_TRUE(duplicate.has_value());
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto guard = start_session_guard(std::make_shared<SessionShared>(), running, std::move(*duplicate));
  ASSERT_TRUE(guard.has_value());
  guard->session_ended();
  guard->session_ended();  // idempotent
  EXPECT_TRUE(running->load());
}

TEST(GuardThread, FinishJoinsAndReleasesWhatTheBodyHeld) {
  auto held = std::make_shared<int>(1);
  auto thread = GuardThread::start("vc-test", [held](GuardSignal& signal) { (void)signal.wait_for(1h); });
  ASSERT_TRUE(thread.has_value());
  thread->finish();
  EXPECT_FALSE(thread->running());
  EXPECT_EQ(held.use_count(), 1) << "the body's captures go when the thread ends";
}

}  // namespace
}  // namespace pellux::host::session
