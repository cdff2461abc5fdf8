/*
 * Checks pairing from the order of refusals up to the stored trust entry. The first tests call the
 * gate, the reply table, the rate window and the grant clamp directly. The rest run a client
 * against a LoopHarness whose fake platform answers the consent dialog, and follow a request
 * through the gate, the rate limit and the dialog to the Status reply and, when allowed, a second
 * hello reply. Clock, sleeps and dialog are controlled by the test, so no case depends on real
 * waiting.
 */
#include "session/pairing.h"

#include <gtest/gtest.h>

#include "session/tests/session_loop_harness.h"

namespace pellux::host::session {
namespace {

using namespace testing;
using platform::consent::Declined;
using platform::consent::OwnDevice;
using platform::consent::SomeoneElsesDevice;

// Every condition holds; each row clears the ones before it, so that row's condition is the
// first that holds and must decide.
TEST(PairingGate, RefusalsInTheirOrder) {
  // The order decides what a refused client learns. A request from the internet is told lan_only
  // before the host reveals whether pairing is enabled, remote help is running or another request
  // is open.
  PairingFacts f{.authorized = true,
                 .is_internet = true,
                 .pending = true,
                 .parsed = false,
                 .pairing_enabled = false,
                 .remote_help_active = true,
                 .pairing_in_progress = true};
  EXPECT_EQ(pairing_gate(f), PairingOutcome::Ignore);
  f.authorized = false;
  EXPECT_EQ(pairing_gate(f), PairingOutcome::LanOnly);
  f.is_internet = false;
  // This Ignore comes from the request already pending in the same session, no longer from
  // authorization, which was cleared two steps earlier.
  EXPECT_EQ(pairing_gate(f), PairingOutcome::Ignore);
  f.pending = false;
  EXPECT_EQ(pairing_gate(f), PairingOutcome::Failed);
  f.parsed = true;
  EXPECT_EQ(pairing_gate(f), PairingOutcome::NotAccepting);
  f.pairing_enabled = true;
  EXPECT_EQ(pairing_gate(f), PairingOutcome::SupportActive);
  f.remote_help_active = false;
  EXPECT_EQ(pairing_gate(f), PairingOutcome::Busy);
  f.pairing_in_progress = false;
  EXPECT_EQ(pairing_gate(f), PairingOutcome::Proceed);
}

TEST(RefusalReply, CodesAndMessages) {
  struct Case {
    PairingOutcome outcome;
    std::optional<std::string> code;
    std::string message;
  };
  const Case cases[] = {
      {PairingOutcome::LanOnly, "lan_only", kLanOnlyMessage},
      {PairingOutcome::Failed, std::nullopt, tr_english("Pairing failed")},
      {PairingOutcome::NotAccepting, "not_accepting", tr_english("This computer isn’t accepting new devices right now")},
      {PairingOutcome::SupportActive, "support_active",
       tr_english("Remote help is in progress. End it before pairing a new device.")},
      {PairingOutcome::Busy, "pairing_busy", tr_english("The computer is handling another pairing request")},
      {PairingOutcome::RateLimited, "rate_limited", tr_english("Too many pairing requests. Please try again later.")},
      {PairingOutcome::Refused, "refused", tr_english("The computer declined this connection")},
  };
  for (const Case& c : cases) {
    // Failed carries a message but no code, so an empty optional is part of the expected reply.
    EXPECT_EQ(refusal_reply(c.outcome), (proto::StatusReply{false, c.message, c.code})) << c.message;
  }
}

// The caller's vector is the whole state of the window: an admitted attempt is appended, a refused
// one leaves no trace, and entries 120 s old are removed.
TEST(PairingRateWindow, ThreeInTwoMinutesAndRefusalsRecordNothing) {
  const SteadyClock::time_point t0{};
  std::vector<SteadyClock::time_point> attempts;
  EXPECT_TRUE(admit_pairing_attempt(attempts, t0));
  EXPECT_TRUE(admit_pairing_attempt(attempts, t0 + 10s));
  EXPECT_TRUE(admit_pairing_attempt(attempts, t0 + 20s));
  EXPECT_FALSE(admit_pairing_attempt(attempts, t0 + 100s));
  // 119.9 s after the first attempt it still counts.
  EXPECT_FALSE(admit_pairing_attempt(attempts, t0 + 119'900ms));
  // At 120 s the first is gone; had the refusals been recorded, three would remain.
  EXPECT_TRUE(admit_pairing_attempt(attempts, t0 + 120s));
  // The expired first attempt is gone, the refusals at 100 s and 119.9 s are absent, and the new
  // attempt is at the end.
  EXPECT_EQ(attempts, (std::vector{t0 + 10s, t0 + 20s, t0 + 120s}));
}

// Minutes become seconds and are then held between 300 and 86,400: 30 gives 1800, 1 gives 300 and
// 5000 gives a day. No request stays no value, whereas an explicit 0 is a request and is raised to
// five minutes.
TEST(RequestedGrantSeconds, ClampedToFiveMinutesAndOneDay) {
  EXPECT_EQ(requested_grant_seconds(std::nullopt), std::nullopt);
  EXPECT_EQ(requested_grant_seconds(0), 300u);
  EXPECT_EQ(requested_grant_seconds(1), 300u);
  EXPECT_EQ(requested_grant_seconds(30), 1800u);
  EXPECT_EQ(requested_grant_seconds(1440), 86'400u);
  EXPECT_EQ(requested_grant_seconds(5000), 86'400u);
  EXPECT_EQ(requested_grant_seconds(4'294'967'295u), 86'400u);
}

// ---- pairing over a real connection ------------------------------------------------------

class PairingTest : public ::testing::Test {
 protected:
  proto::crypto::Ed25519Key phone_ = proto::crypto::Ed25519Key::generate();
  std::string phone_id_ = proto::hex_lower(phone_.public_key());
  // A second identity, for the tests in which two devices are connected at once.
  proto::crypto::Ed25519Key other_ = proto::crypto::Ed25519Key::generate();

  static proto::StatusReply status(Client& c) { return c.expect_record<proto::StatusReply>(MessageKind::Status); }
};

TEST_F(PairingTest, AllowedAsOwnDeviceAuthorizesTheOpenConnection) {
  LogCapture log;
  LoopHarness host;
  host.platform().set_consent_answer(OwnDevice{});
  Client c = host.connect(phone_);
  EXPECT_FALSE(c.hello().authorized);
  // The \t is a JSON escape that reaches the host as a real tab. Cleaning trims the outer spaces
  // and turns the tab into one space, and this cleaned name is what the dialog, the trusted list
  // and the log show.
  c.pair(R"({"deviceName":" My\tPhone ","model":"iPhone15,2"})");
  EXPECT_EQ(status(c), (proto::StatusReply{true, std::nullopt, std::nullopt}));
  // The host sends this hello reply unasked after the Status, so the client learns its new rights
  // without reconnecting. The two frames must be read in this order.
  const proto::HostHello h = c.expect_record<proto::HostHello>(MessageKind::HelloReply);
  EXPECT_TRUE(h.authorized);
  EXPECT_EQ(h.capabilities.back(), "fitResolution");

  const auto requests = host.platform().consent_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].device_name, "My Phone");
  EXPECT_EQ(requests[0].requested_seconds, std::nullopt);
  EXPECT_EQ(host.state().settings->snapshot().trusted, std::vector{permanent(phone_id_, "My Phone")});
  EXPECT_TRUE(host.state().sessions.is_authorized(1));
  // The flag is shared by all sessions. Left set, it would have every later request from another
  // device answered with Busy.
  EXPECT_FALSE(host.state().pairing_in_progress.load());
  // A ping round trip, so that the host has gone on to the next frame before the log is examined.
  c.barrier();
  EXPECT_TRUE(log.contains("pair request received (authorized=false)"));
  EXPECT_TRUE(log.contains("paired with My Phone"));
}

TEST_F(PairingTest, TheDialogShowsTheDigitsTheClientComputed) {
  LoopHarness host;
  host.platform().set_consent_answer(OwnDevice{});
  Client c = host.connect(phone_);
  c.pair();
  EXPECT_TRUE(status(c).ok);
  // Both ends derive the number separately, so equality here means that the user can compare the
  // dialog with the device's screen.
  EXPECT_EQ(host.platform().consent_requests().at(0).confirmation_number, c.sas);
}

TEST_F(PairingTest, SomeoneElsesDeviceGetsAGrantFromNow) {
  LoopHarness host;
  // The answer carries the granted seconds, and the stored expiry is the current time plus these
  // 300. The one minute the client asks for is raised to the same 300 before the dialog shows it.
  host.platform().set_consent_answer(SomeoneElsesDevice{300});
  Client c = host.connect(phone_);
  c.pair(R"({"deviceName":"Helper","model":"iPad","grantMinutes":1})");
  EXPECT_TRUE(status(c).ok);
  const proto::HostHello h = c.expect_record<proto::HostHello>(MessageKind::HelloReply);
  EXPECT_TRUE(h.authorized);
  // A grant makes the session time limited at once, so the reply already lacks resolution fitting.
  EXPECT_EQ(std::find(h.capabilities.begin(), h.capabilities.end(), "fitResolution"), h.capabilities.end());
  EXPECT_EQ(host.platform().consent_requests().at(0).requested_seconds, 300u);
  EXPECT_EQ(host.state().settings->snapshot().trusted, std::vector{grant(phone_id_, kNow + 300, "Helper")});
}

TEST_F(PairingTest, GrantMinutesAboveADayAsksForADay) {
  LoopHarness host;
  host.platform().set_consent_answer(SomeoneElsesDevice{86'400});
  Client c = host.connect(phone_);
  c.pair(R"({"deviceName":"Helper","model":"iPad","grantMinutes":5000})");
  EXPECT_TRUE(status(c).ok);
  EXPECT_EQ(host.platform().consent_requests().at(0).requested_seconds, 86'400u);
}

TEST_F(PairingTest, DeclinedIsRefusedAndClosedAfterTheReplyHadTime) {
  LoopHarness host;
  host.platform().set_consent_answer(Declined{});
  // Holds the host in its pause between reply and close. The Status can then be read while the
  // connection is certainly still open.
  host.block_sleeps();
  Client c = host.connect(phone_);
  c.pair();
  EXPECT_EQ(status(c), refusal_reply(PairingOutcome::Refused));
  host.release_sleeps();
  EXPECT_TRUE(c.closed_by_host());
  EXPECT_TRUE(host.wait_sessions_ended(1));
  // Exactly one pause of 500 ms was requested; the harness records it, so the test need not
  // measure time.
  EXPECT_EQ(host.sleeps(), std::vector<std::chrono::milliseconds>{500ms});
  EXPECT_TRUE(host.state().settings->snapshot().trusted.empty());
  EXPECT_FALSE(host.state().pairing_in_progress.load());
}

TEST_F(PairingTest, FromTheInternetIsLanOnlyEvenWithPairingEnabled) {
  LoopHarness host;
  // Makes sure that the refusal below can only come from the connection's origin.
  ASSERT_TRUE(host.state().settings->snapshot().pairing_enabled);
  Client c = host.connect(phone_, /*is_internet=*/true);
  c.pair();
  EXPECT_EQ(status(c), (proto::StatusReply{false, std::string(kLanOnlyMessage), std::string("lan_only")}));
  EXPECT_TRUE(host.platform().consent_requests().empty());
}

TEST_F(PairingTest, PairedOnTheLanLaterConnectsFromTheInternet) {
  LoopHarness host(with_trusted({permanent(phone_id_)}));
  Client c = host.connect(phone_, /*is_internet=*/true);
  EXPECT_TRUE(c.hello().authorized);
  c.pair();  // an authorized session's request is not answered
  // The next frame has to be the pong, which shows that no Status was sent for the request.
  c.barrier();
}

TEST_F(PairingTest, SecondRequestWhileTheDialogIsOpen) {
  LoopHarness host;
  host.platform().set_consent_answer(OwnDevice{});
  // Keeps the dialog unanswered, so the first request stays pending while the others arrive.
  host.platform().hold_consent(true);
  Client c = host.connect(phone_);
  c.pair();
  // Once the dialog has been asked for, the pairing is known to be in progress. Without this wait
  // the second device could get in first.
  ASSERT_TRUE(host.platform().wait_for_consent_requests(1));
  c.pair();     // same session: ignored, no reply
  c.barrier();  // the next frame is the pong

  Client d = host.connect(other_);
  d.pair();
  EXPECT_EQ(status(d), refusal_reply(PairingOutcome::Busy));

  host.platform().hold_consent(false);
  EXPECT_TRUE(status(c).ok);
  // Neither the repeated request nor the second device's opened a dialog of its own.
  EXPECT_EQ(host.platform().consent_requests().size(), 1u);
}

TEST_F(PairingTest, FourthAttemptWithinTwoMinutesIsRateLimited) {
  LoopHarness host;
  host.platform().set_consent_answer(Declined{});
  for (int i = 0; i < 3; ++i) {
    // A new key each time, so the limit is shown to hold for the whole host and not per device.
    const auto device = proto::crypto::Ed25519Key::generate();
    Client c = host.connect(device);
    host.block_sleeps();  // the refusal is read before the connection closes
    c.pair();
    EXPECT_EQ(status(c), refusal_reply(PairingOutcome::Refused));
    host.release_sleeps();
    EXPECT_TRUE(c.closed_by_host());
    // Puts the attempts at 0, 30 and 60 s and leaves the clock at 90 s for the fourth.
    host.advance_steady(30s);
  }
  Client c = host.connect(phone_);
  c.pair();
  EXPECT_EQ(status(c), refusal_reply(PairingOutcome::RateLimited));
  // A rate-limited session stays open and may ask again, unlike a declined one, which is closed.
  c.pair();
  EXPECT_EQ(status(c), refusal_reply(PairingOutcome::RateLimited));
  EXPECT_EQ(host.platform().consent_requests().size(), 3u);
  // 120 s after the first attempt (the refusals above did not count) a slot is free.
  host.advance_steady(30s);
  host.block_sleeps();
  // The same connection now reaches the dialog, which raises the number of consent requests from
  // three to four.
  c.pair();
  EXPECT_EQ(status(c), refusal_reply(PairingOutcome::Refused));
  host.release_sleeps();
  EXPECT_EQ(host.platform().consent_requests().size(), 4u);
}

TEST_F(PairingTest, NotAcceptingWhenPairingIsSwitchedOff) {
  store::Settings settings;
  settings.pairing_enabled = false;
  LoopHarness host(settings);
  Client c = host.connect(phone_);
  c.pair();
  EXPECT_EQ(status(c), refusal_reply(PairingOutcome::NotAccepting));
}

TEST_F(PairingTest, ARequestThatDoesNotParseFailsWithoutACode) {
  LoopHarness host;
  Client c = host.connect(phone_);
  // Valid JSON without a deviceName is treated like text that cannot be parsed.
  c.pair(R"({"model":"no name"})");
  EXPECT_EQ(status(c), refusal_reply(PairingOutcome::Failed));
}

TEST_F(PairingTest, SupportActiveWhileAHelperIsConnected) {
  const std::string helper_id = proto::hex_lower(other_.public_key());
  LoopHarness host(with_trusted({grant(helper_id, kNow + 600)}));
  Client helper = host.connect(other_);
  // The helper has to say hello first: a stored grant alone is not an active remote help, an
  // authorized time-limited session is.
  ASSERT_TRUE(helper.hello().authorized);
  Client c = host.connect(phone_);
  c.pair();
  EXPECT_EQ(status(c), refusal_reply(PairingOutcome::SupportActive));
}

TEST_F(PairingTest, RepairingReplacesTheEntry) {
  // An expired grant: not trusted, so the device pairs again.
  LoopHarness host(with_trusted({grant(phone_id_, kNow - 1, "Old name")}));
  host.platform().set_consent_answer(OwnDevice{});
  Client c = host.connect(phone_);
  EXPECT_FALSE(c.hello().authorized);
  c.pair(R"({"deviceName":"New name","model":"iPhone"})");
  EXPECT_TRUE(status(c).ok);
  // One entry remains: the old grant is replaced under the same device id, and both the name and
  // the missing expiry are new.
  EXPECT_EQ(host.state().settings->snapshot().trusted, std::vector{permanent(phone_id_, "New name")});
}

TEST_F(PairingTest, ANameOfOnlyControlCharactersIsShownAsDevice) {
  LoopHarness host;
  host.platform().set_consent_answer(OwnDevice{});
  Client c = host.connect(phone_);
  // The escapes are decoded by the JSON parser, so the host gets real control characters. Cleaning
  // leaves nothing of them, and the dialog shows the default word instead of a blank name.
  c.pair(R"({"deviceName":"\u0001\u0002\u001f","model":"iPhone"})");
  EXPECT_TRUE(status(c).ok);
  EXPECT_EQ(host.platform().consent_requests().at(0).device_name, tr_english("Device"));
}

}  // namespace
}  // namespace pellux::host::session
