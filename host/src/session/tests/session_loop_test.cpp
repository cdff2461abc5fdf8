/*
 * Runs whole host sessions against a test client. The client sends message frames, and the tests
 * look at the replies, the calls recorded by the fake platform, the downloads folder and the log.
 * The settings given to the harness decide whether the phone's key is authorized at hello, and
 * whether it counts as a permanent device or as time-limited remote help. Frames are handled
 * asynchronously, so a test reads host state only after a reply, a barrier or the end of the
 * session. The last group closes sessions and counts how often the workstation was locked.
 */
#include "session/session_loop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "msg/codec.h"
#include "session/remote_help.h"
#include "session/tests/session_loop_harness.h"

namespace pellux::host::session {
namespace {

using namespace testing;
namespace call = test_support::injector_call;

class SessionLoopTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the key is fresh and a device known in one
  // test is unknown in the next.
  proto::crypto::Ed25519Key phone_ = proto::crypto::Ed25519Key::generate();
  // Derived from phone_, so it has to stay declared after it: members are initialized in
  // declaration order.
  std::string phone_id_ = proto::hex_lower(phone_.public_key());

  // Leaves out the SetTarget calls and keeps the rest in order. Tests can then count injected
  // input and releases without depending on when the session aims the injector at a display.
  static std::vector<test_support::InjectorCall> injects_and_releases(test_support::FakePlatform& p) {
    std::vector<test_support::InjectorCall> calls;
    for (const auto& c : p.injector_calls()) {
      if (!std::holds_alternative<call::SetTarget>(c.call)) calls.push_back(c);
    }
    return calls;
  }
};

TEST_F(SessionLoopTest, PingsOfAtMost256BytesAreAnsweredBeforeAuthorization) {
  LoopHarness host;
  Client c = host.connect(phone_);
  proto::Bytes full(256);
  // The payload holds the byte values 0 to 255 once each, so a pong that stopped at a zero byte or
  // altered high bytes would not compare equal.
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i);
  c.send(MessageKind::Ping, full);
  EXPECT_EQ(c.expect(MessageKind::Pong), full);
  c.send(MessageKind::Ping, proto::Bytes(257, 1));
  c.barrier();  // the 257-byte ping got nothing: the next frame is the barrier's pong
}

TEST_F(SessionLoopTest, UnauthorizedSessionIgnoresEverythingButHelloPairingAndPing) {
  LoopHarness host;
  Client c = host.connect(phone_);
  // Six well-formed requests go out before authorization. Stream, input, clipboard and file would
  // leave a trace that is checked below; the Ai and Vpn requests have no check of their own and
  // rely on the barrier.
  c.send(MessageKind::StartStream,
         R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":8000,"codec":"h264","adaptiveBitrate":true,"audio":false})");
  c.send(MessageKind::Input, R"({"moveTo":{"x":0.5,"y":0.5}})");
  c.send(MessageKind::ClipboardText, R"({"text":"hi"})");
  c.send(MessageKind::Ai, R"({"id":1,"kind":"displays"})");
  c.send(MessageKind::FileOffer, R"({"id":"00000000-0000-0000-0000-000000000001","name":"a.txt","size":1})");
  c.send(MessageKind::Vpn, R"({"action":"request","requestID":"r1"})");
  // Once the barrier's pong is back, the frames sent before it have been read, so the empty
  // results below are not just a matter of looking too early.
  c.barrier();
  EXPECT_TRUE(host.platform().stream_requests().empty());
  EXPECT_TRUE(injects_and_releases(host.platform()).empty());
  EXPECT_EQ(host.platform().clipboard_text(), std::nullopt);
  // is_empty throws for a path that does not exist, so this also requires the downloads folder to
  // be present.
  EXPECT_TRUE(std::filesystem::is_empty(host.downloads()));
}

// The parameter says whether the phone is in the settings as a permanent device. Deriving from
// SessionLoopTest gives both variants the same kind of key and id.
class FrameLimitTest : public SessionLoopTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FrameLimitTest, LargeFramesOnlyAfterAuthorization) {
  // Declared before the host so that it is destroyed after it and can still capture what the
  // session logs while it shuts down.
  LogCapture log;
  const bool trusted = GetParam();
  // Default settings contain no entry for the phone, which is what makes the second variant
  // unauthorized; the hello check below confirms it.
  LoopHarness host(trusted ? with_trusted({permanent(phone_id_)}) : store::Settings{});
  Client c = host.connect(phone_);
  EXPECT_EQ(c.hello().authorized, trusted);
  // Before authorization 20,000 bytes end the connection; after it a 10 MiB file chunk
  // (for no transfer, so ignored) is read.
  c.send(MessageKind::FileChunk, proto::Bytes(trusted ? 10 * 1024 * 1024 : 20'000, 'x'));
  // An answered barrier shows that the connection survived the large frame and that the stream of
  // frames is still in step behind it.
  if (trusted) {
    c.barrier();
  } else {
    EXPECT_TRUE(c.closed_by_host());
    // The client can see the connection close before the host has finished with the session. The
    // log line and the session count are therefore read only after this wait.
    EXPECT_TRUE(host.wait_sessions_ended(1));
    EXPECT_TRUE(log.contains("closing unpaired connection: protocol: frame length"));
    EXPECT_EQ(host.state().sessions.size(), 0u);
  }
}

// The generator turns the bool into a readable suffix, so a failure shows up as .../Trusted or
// .../Unknown instead of an index.
INSTANTIATE_TEST_SUITE_P(Authorization, FrameLimitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Trusted" : "Unknown"; });

// The ids are 36 characters of text and are used in that form both in the JSON records and at the
// front of a chunk.
constexpr std::string_view kTransferA = "aaaaaaaa-0000-0000-0000-000000000001";
constexpr std::string_view kTransferB = "bbbbbbbb-0000-0000-0000-000000000002";

// A chunk is the id's text followed directly by the data, with no length or separator between
// them. For kTransferA and "hello" that makes 36 + 5 = 41 bytes.
proto::Bytes chunk(std::string_view id, std::string_view data) {
  proto::Bytes payload = proto::to_bytes(id);
  proto::append(payload, proto::to_bytes(data));
  return payload;
}

TEST_F(SessionLoopTest, ReceivedFileIsReportedAndAnnounced) {
  LoopHarness host(with_trusted({permanent(phone_id_)}));
  Client c = host.connect(phone_);
  ASSERT_TRUE(c.hello().authorized);
  // The doubled braces are fmt's escape for literal ones. The size of 5 matches the "hello" in the
  // chunk, so the transfer is complete when FileDone arrives.
  c.send(MessageKind::FileOffer, fmt::format(R"({{"id":"{}","name":"report.pdf","size":5}})", kTransferA));
  c.send(MessageKind::FileChunk, chunk(kTransferA, "hello"));
  c.send(MessageKind::FileDone, fmt::format(R"({{"id":"{}"}})", kTransferA));
  // Waiting for this result also orders the test: the file is opened below only after the host has
  // reported it as received.
  EXPECT_EQ(c.expect_record<proto::FileResult>(MessageKind::FileResult),
            (proto::FileResult{std::string(kTransferA), "report.pdf", true, std::nullopt}));
  const std::filesystem::path file = host.downloads() / "report.pdf";
  EXPECT_EQ(store::testing::read_text(file), "hello");
  ASSERT_TRUE(host.platform().wait_for_notifications(2));  // "connected", then the file
  // The notification carries the full path of the stored file, not just the name from the offer.
  EXPECT_EQ(host.platform().notifications().back(), tr_english("File received: {}", {file.string()}));
}

TEST_F(SessionLoopTest, SwitchingFilesOffAbortsTheTransferAndRefusesOffers) {
  LoopHarness host(with_trusted({permanent(phone_id_)}));
  Client c = host.connect(phone_);
  ASSERT_TRUE(c.hello().authorized);
  // Ten bytes are offered and five sent, so the transfer is still open when the setting changes.
  c.send(MessageKind::FileOffer, fmt::format(R"({{"id":"{}","name":"big.bin","size":10}})", kTransferA));
  c.send(MessageKind::FileChunk, chunk(kTransferA, "12345"));
  c.barrier();
  // Under way: a partial file only, never one under the file's name.
  ASSERT_FALSE(std::filesystem::exists(host.downloads() / "big.bin"));
  ASSERT_FALSE(std::filesystem::is_empty(host.downloads()));

  // The setting is changed in the middle of the transfer. The next chunk would bring it to exactly
  // 10 bytes, so the failure below comes from the setting and not from a wrong size.
  host.state().settings->update([](store::Settings& s) { s.receive_files = false; });
  const std::string not_accepting = tr_english("This computer isn’t accepting files right now");
  c.send(MessageKind::FileChunk, chunk(kTransferA, "67890"));
  EXPECT_EQ(c.expect_record<proto::FileResult>(MessageKind::FileResult),
            (proto::FileResult{std::string(kTransferA), "big.bin", false, not_accepting}));
  EXPECT_TRUE(std::filesystem::is_empty(host.downloads()));  // the partial file is gone

  // A second id and name make sure that this refusal cannot be mistaken for a late result of the
  // first transfer.
  c.send(MessageKind::FileOffer, fmt::format(R"({{"id":"{}","name":"other.txt","size":1}})", kTransferB));
  EXPECT_EQ(c.expect_record<proto::FileResult>(MessageKind::FileResult),
            (proto::FileResult{std::string(kTransferB), "other.txt", false, not_accepting}));
  c.send(MessageKind::FileDone, fmt::format(R"({{"id":"{}"}})", kTransferA));  // nothing left to abort
  // The barrier shows that FileDone for the aborted transfer was read before the folder is checked
  // once more.
  c.barrier();
  EXPECT_TRUE(std::filesystem::is_empty(host.downloads()));
}

TEST_F(SessionLoopTest, RemoteHelpInputIsReleasedWhileADialogIsOpen) {
  struct Case {
    bool time_limited;
    bool pairing_dialog;
    int countdown_dialogs;
    bool injected;
  };
  // A permanent device keeps its input even with both kinds of dialog open. For a time-limited
  // one, input passes with no dialog, and either the pairing dialog or a single countdown dialog
  // is enough to turn it into a release.
  const Case cases[] = {
      {false, true, 1, true},
      {true, false, 0, true},
      {true, true, 0, false},
      {true, false, 1, false},
  };
  const std::string_view move = R"({"moveTo":{"x":0.25,"y":0.75}})";
  using Call = decltype(test_support::InjectorCall::call);
  const Call injected = call::Inject{proto::input::MoveTo{0.25, 0.75}};
  const Call released = call::ReleaseAll{};
  for (const Case& c : cases) {
    // A new host for each case starts with an empty call list, so the count of one below belongs
    // to this case alone. The grant ends 600 after kNow and is still valid at connect.
    LoopHarness host(with_trusted({c.time_limited ? grant(phone_id_, kNow + 600) : permanent(phone_id_)}));
    Client client = host.connect(phone_);
    ASSERT_TRUE(client.hello().authorized);
    // The dialogs are simulated by setting the state directly, after hello and before the input,
    // so that they affect the input and not the authorization.
    host.state().pairing_in_progress = c.pairing_dialog;
    host.state().open_dialogs = c.countdown_dialogs;
    client.send(MessageKind::Input, move);
    client.barrier();
    const auto calls = injects_and_releases(host.platform());
    // Exactly one call is allowed: the move is either injected or replaced by ReleaseAll, never
    // both and never silently dropped.
    ASSERT_EQ(calls.size(), 1u);
    // On failure the three flags are printed without separators; the third case, for example,
    // prints 110.
    EXPECT_EQ(calls[0].call, c.injected ? injected : released)
        << c.time_limited << c.pairing_dialog << c.countdown_dialogs;
    host.state().pairing_in_progress = false;  // no consent thread to clear it here
  }
}

TEST_F(SessionLoopTest, ClipboardFromTheClientIsApplied) {
  LoopHarness host(with_trusted({permanent(phone_id_)}));
  Client c = host.connect(phone_);
  ASSERT_TRUE(c.hello().authorized);
  c.send(MessageKind::ClipboardText, R"({"text":"from the phone"})");
  c.barrier();
  EXPECT_EQ(host.platform().clipboard_text(), "from the phone");

  // Just the eight-byte PNG signature with no image behind it. The test expects the host to accept
  // that much and pass it on unchanged.
  const proto::Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  c.send(MessageKind::ClipboardImage, proto::Bytes{'G', 'I', 'F', '8'});  // not a PNG: ignored
  c.barrier();
  EXPECT_EQ(host.platform().clipboard_text(), "from the phone");
  c.send(MessageKind::ClipboardImage, png);
  c.barrier();
  EXPECT_EQ(host.platform().clipboard_image(), png);
}

TEST_F(SessionLoopTest, WakeOnLanIsLoggedWithItsCount) {
  LogCapture log;
  LoopHarness host(with_trusted({permanent(phone_id_)}));
  Client c = host.connect(phone_);
  ASSERT_TRUE(c.hello().authorized);
  // Neither text is a MAC address, so no packet leaves the test machine.
  c.send(MessageKind::Wake, R"({"macAddresses":["zz","00:11\n[0.000] forged"]})");
  c.barrier();
  // The JSON escape \n decodes to a real line break, which the log must show as \x0a. Otherwise
  // text from the client could begin a log line of its own. The count is 0 because neither text
  // parses as an address.
  EXPECT_TRUE(log.contains("wake-on-LAN for zz, 00:11\\x0a[0.000] forged: 0 packets"));
}

TEST_F(SessionLoopTest, TunnelRequestFailsAndSignallingNeedsFullTrust) {
  // Both rounds send the same two requests; only the kind of trust differs, so it alone explains
  // why one gets an answer and the other does not.
  for (const bool time_limited : {false, true}) {
    LoopHarness host(with_trusted({time_limited ? grant(phone_id_, kNow + 600) : permanent(phone_id_)}));
    Client c = host.connect(phone_);
    ASSERT_TRUE(c.hello().authorized);
    c.send(MessageKind::Signal, R"({"session":"x","kind":"offer","sdp":"v=0"})");
    c.send(MessageKind::Vpn, R"({"action":"request","requestID":"r-1"})");
    if (!time_limited) {
      proto::VpnSignal failed;
      failed.action = "failed";
      failed.request_id = "r-1";
      failed.code = "vpn_unavailable";
      // The raw payload is kept because it is checked twice: as a parsed record and then as exact
      // text, which also fixes the order of the members.
      const proto::Bytes reply = c.expect(MessageKind::Vpn);
      EXPECT_EQ(proto::parse<proto::VpnSignal>(reply), failed);
      // The members in ascending byte order of their names.
      EXPECT_EQ(std::string(reply.begin(), reply.end()), R"({"action":"failed","code":"vpn_unavailable","requestID":"r-1"})");
    }
    c.barrier();  // remote help: the request was ignored
  }
}

// ---- the end of a session and the lock decision -----------------------------------------

TEST_F(SessionLoopTest, EndOfRemoteHelpLocksAndReleasesInput) {
  LogCapture log;
  LoopHarness host(with_trusted({grant(phone_id_, kNow + 600)}));
  Client c = host.connect(phone_);
  ASSERT_TRUE(c.hello().authorized);
  // The key goes down and is never let up by the client, so at the end of the session the host has
  // to release it.
  c.send(MessageKind::Input, R"({"key":{"hid":4,"down":true}})");
  c.barrier();
  c.close();
  // The lock, the release and the removal from the session list belong to the end of the session,
  // so they are checked only after this wait.
  ASSERT_TRUE(host.wait_sessions_ended(1));
  EXPECT_EQ(host.platform().lock_calls(), 1u);
  EXPECT_EQ(injects_and_releases(host.platform()).back().call,
            decltype(test_support::InjectorCall::call){call::ReleaseAll{}});
  EXPECT_EQ(host.state().sessions.size(), 0u);
  EXPECT_TRUE(log.contains("session ended"));
}

TEST_F(SessionLoopTest, EndAfterMakePermanentDoesNotLock) {
  LoopHarness host(with_trusted({grant(phone_id_, kNow + 600)}));
  Client c = host.connect(phone_);
  ASSERT_TRUE(c.hello().authorized);
  // The device becomes permanent while its session is open. No lock follows, so the decision rests
  // on the trust at the end of the session and not on the grant it began with.
  make_permanent(host.state());
  c.close();
  ASSERT_TRUE(host.wait_sessions_ended(1));
  EXPECT_EQ(host.platform().lock_calls(), 0u);
}

TEST_F(SessionLoopTest, ClosingOneOfTwoHelperSessionsDoesNotLock) {
  LoopHarness host(with_trusted({grant(phone_id_, kNow + 600)}));
  Client first = host.connect(phone_);
  ASSERT_TRUE(first.hello().authorized);
  // Both connections use the same key, so the host sees two sessions of one helper.
  Client second = host.connect(phone_);
  ASSERT_TRUE(second.hello().authorized);
  first.close();
  ASSERT_TRUE(host.wait_sessions_ended(1));
  EXPECT_EQ(host.platform().lock_calls(), 0u);
  second.close();
  // The argument is the total number of sessions ended so far, hence 1 above and 2 here. The lock
  // count of 1 then stems from the last session to close.
  ASSERT_TRUE(host.wait_sessions_ended(2));
  EXPECT_EQ(host.platform().lock_calls(), 1u);
}

TEST_F(SessionLoopTest, PermanentDeviceAndUnpairedSessionsNeverLock) {
  const auto stranger = proto::crypto::Ed25519Key::generate();
  LoopHarness host(with_trusted({permanent(phone_id_)}));
  Client c = host.connect(phone_);
  ASSERT_TRUE(c.hello().authorized);
  Client s = host.connect(stranger);
  EXPECT_FALSE(s.hello().authorized);
  c.close();
  s.close();
  // Both ends are awaited first, since a lock count of 0 read earlier would prove nothing.
  ASSERT_TRUE(host.wait_sessions_ended(2));
  EXPECT_EQ(host.platform().lock_calls(), 0u);
}

}  // namespace
}  // namespace pellux::host::session
