/*
 * Checks how time-limited grants end, are extended, become permanent or are revoked, and what that
 * does to live connections. Each test seeds or pairs a trusted client in a LoopHarness, moves its
 * Unix clock by hand and calls the operation directly on the host state. The outcome is read from
 * the stored trusted list, the fake platform's notifications and lock calls, and the client's
 * connection.
 */
#include "session/remote_help.h"

#include <gtest/gtest.h>

#include "session/tests/session_loop_harness.h"

namespace pellux::host::session {
namespace {

using namespace testing;
using platform::consent::SomeoneElsesDevice;

class RemoteHelpTest : public ::testing::Test {
 protected:
  proto::crypto::Ed25519Key helper_ = proto::crypto::Ed25519Key::generate();
  std::string helper_id_ = proto::hex_lower(helper_.public_key());

  static std::vector<store::TrustedClient> trusted(LoopHarness& host) {
    return host.state().settings->snapshot().trusted;
  }
};

TEST_F(RemoteHelpTest, FiveMinuteGrantEndsThroughTheClock) {
  LogCapture log;
  LoopHarness host;
  host.platform().set_consent_answer(SomeoneElsesDevice{300});
  Client c = host.connect(helper_);
  c.pair(R"({"deviceName":"Helper","model":"iPhone","grantMinutes":5})");
  ASSERT_TRUE(c.expect_record<proto::StatusReply>(MessageKind::Status).ok);
  ASSERT_TRUE(c.expect_record<proto::HostHello>(MessageKind::HelloReply).authorized);

  // The grant runs 300 s from kNow: at 299 a tick must leave it alone, and one second later, with
  // the clock equal to expires_at, it must remove it.
  host.advance_unix(299);
  expire_tick(host.state());
  EXPECT_EQ(trusted(host).size(), 1u);
  c.barrier();  // still connected

  host.advance_unix(1);  // expires_at is now
  expire_tick(host.state());
  EXPECT_TRUE(trusted(host).empty());
  EXPECT_TRUE(c.closed_by_host());
  // The session thread has to return from run_session before the lock count below is final.
  // closed_by_host() comes first because it also closes the client's end, which the host's read
  // may be waiting for.
  ASSERT_TRUE(host.wait_sessions_ended(1));
  EXPECT_TRUE(log.contains("access for Helper ended (closed 1 connection(s))"));
  EXPECT_EQ(host.platform().notifications(),
            std::vector{tr_english("Removed remote-control access for “{}”", {"Helper"})});
  EXPECT_EQ(host.platform().lock_calls(), 1u);
}

TEST_F(RemoteHelpTest, ExtendTwiceOnAFiveMinuteGrantGives65Minutes) {
  LoopHarness host(with_trusted({grant(helper_id_, kNow + 300)}));
  extend(host.state());
  host.advance_unix(60);
  extend(host.state());
  // 300 s of grant plus one hour is 3900 s, or 65 minutes. Two full extensions would have given
  // 7500 s, so pressing twice does not add two hours.
  EXPECT_EQ(trusted(host), std::vector{grant(helper_id_, kNow + 65 * 60)});
}

TEST_F(RemoteHelpTest, AnExpiredGrantIsNeitherExtendedNorMadePermanent) {
  LoopHarness host(with_trusted({grant(helper_id_, kNow)}));
  extend(host.state());
  make_permanent(host.state());
  // A grant whose expires_at equals the clock already counts as expired; both calls leave the
  // entry unchanged, and removing it is left to expire_tick.
  EXPECT_EQ(trusted(host), std::vector{grant(helper_id_, kNow)});
  expire_tick(host.state());
  EXPECT_TRUE(trusted(host).empty());
}

TEST_F(RemoteHelpTest, EndNowRevokesEveryGrantAndKeepsPermanentDevices) {
  const auto other = proto::crypto::Ed25519Key::generate();
  const std::string other_id = proto::hex_lower(other.public_key());
  const auto own = proto::crypto::Ed25519Key::generate();
  const std::string own_id = proto::hex_lower(own.public_key());
  LoopHarness host(with_trusted({grant(helper_id_, kNow + 3600, "Helper"), permanent(own_id, "Mine"),
                                 grant(other_id, kNow - 5, "Old")}));
  Client mine = host.connect(own);
  ASSERT_TRUE(mine.hello().authorized);
  end_now(host.state());
  // Both grants go, the running one and the one that expired 5 s ago without a tick.
  EXPECT_EQ(trusted(host), std::vector{permanent(own_id, "Mine")});
  EXPECT_EQ(host.platform().notifications().size(), 3u);  // "connected", then one per removed grant
  mine.barrier();  // the permanent device stays connected
}

TEST_F(RemoteHelpTest, NothingDueAnnouncesNothing) {
  LogCapture log;
  LoopHarness host(with_trusted({grant(helper_id_, kNow + 300)}));
  expire_tick(host.state());
  EXPECT_TRUE(host.platform().notifications().empty());
  EXPECT_FALSE(log.contains("access for"));
}

TEST_F(RemoteHelpTest, ItsMyDeviceThenReconnectingNeedsNoPairingAndNoRestrictions) {
  LoopHarness host(with_trusted({grant(helper_id_, kNow + 300)}));
  Client c = host.connect(helper_);
  ASSERT_TRUE(c.hello().authorized);
  make_permanent(host.state());
  c.close();
  // Waits for the session to end, so that a lock made on its way out would be counted.
  ASSERT_TRUE(host.wait_sessions_ended(1));
  EXPECT_EQ(host.platform().lock_calls(), 0u);
  Client again = host.connect(helper_);
  // Sends hello with no pair request before it, so authorization can come only from the stored
  // entry.
  const proto::HostHello h = again.hello();
  EXPECT_TRUE(h.authorized);
  EXPECT_EQ(h.capabilities.back(), "fitResolution");
}

}  // namespace
}  // namespace pellux::host::session
