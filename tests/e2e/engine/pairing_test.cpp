// Pairing through the real pellux-client program against pellux-test-host: the user's
// answers in the consent dialog are scripted on the host (own device, someone else's device
// for a time, declined), and the grant's end comes through the host's clock, not by waiting.
#include <fstream>
#include <iterator>

#include "engine_fixture.h"

namespace pellux::e2e {
namespace {

using proto::MessageKind;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Pairing : public EngineTest {};

TEST_F(Pairing, AllowedAsOwnDeviceTheDeviceIsTrustedForGood) {
  start_host({"--consent", "own"});
  Device phone = new_device("phone");
  auto r = run_client(phone, {"pair", host().endpoint(), "--name", "Ann's phone"});
  ASSERT_FALSE(r.killed);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "Paired with Test PC.")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  authorized:    yes")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  capabilities:  hevc, h264, audio, clipboard, multiDisplay, cursor, "
                              "wake, ai, fitResolution"))
      << r.out;
  EXPECT_NE(host().log_text().find("paired with Ann's phone"), std::string::npos);

  // Stored without an expiry, and recognised on the next connection without pairing.
  const std::string settings = read_file(host().data() / "settings.json");
  EXPECT_NE(settings.find("\"public_key\": \"" + phone.id + "\",\n      \"name\": \"Ann's phone\",\n"
                          "      \"expires_at\": null"),
            std::string::npos)
      << settings;
  auto again = run_client(phone, {"hello", host().endpoint()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(has_line(again.out, "  authorized:    yes")) << again.out;
}

TEST_F(Pairing, SomeoneElsesDeviceGetsRestrictedHelpThatEndsWithItsGrant) {
  start_host({"--consent", "other:300"});
  Device helper = new_device("helper");
  auto r = run_client(helper, {"pair", host().endpoint(), "--name", "Helper", "--grant", "5"});
  ASSERT_FALSE(r.killed);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Remote help never offers resolution fitting or the direct-connection methods.
  EXPECT_TRUE(has_line(r.out, "  capabilities:  hevc, h264, audio, clipboard, multiDisplay, cursor, "
                              "wake, ai"))
      << r.out;

  // The helper's app closing after pairing ends a remote-help session: the PC locks.
  EXPECT_TRUE(eventually("status", [](const std::string& s) { return s.ends_with("locks=1"); }))
      << host().ask("status");

  auto c = connect(helper);
  ASSERT_TRUE(c);
  ASSERT_TRUE(hello(*c, "Helper").authorized);

  // The host's clock runs on under the offset, so the margins are whole seconds wide: at
  // four minutes and 50 seconds the grant still runs...
  ASSERT_TRUE(host().ask("advance 290").starts_with("ok"));
  ASSERT_TRUE(c->flush().has_value()) << "the connection ended before the grant did";
  // ...and once five minutes are over it ends: connection closed, user told, PC locked.
  ASSERT_TRUE(host().ask("advance 11").starts_with("ok"));
  EXPECT_TRUE(closed_by_host(*c));
  EXPECT_NE(host().log_text().find("access for Helper ended (closed 1 connection(s))"),
            std::string::npos)
      << host().log_text();
  const auto notifications = host().command("notifications");
  EXPECT_NE(std::find(notifications.begin(), notifications.end(),
                      "notification Removed remote-control access for “Helper”"),
            notifications.end());
  EXPECT_TRUE(eventually("status", [](const std::string& s) { return s.ends_with("locks=2"); }))
      << host().ask("status");

  // The device is a stranger again.
  auto after = connect(helper);
  ASSERT_TRUE(after);
  EXPECT_FALSE(hello(*after).authorized);
}

TEST_F(Pairing, DeclinedDeviceIsRefusedAndDisconnected) {
  start_host({"--consent", "decline"});
  Device stranger = new_device("stranger");
  auto r = run_client(stranger, {"pair", host().endpoint()});
  ASSERT_FALSE(r.killed);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pellux-client: pairing refused: The computer declined this connection (refused)\n");

  // On the wire: the refusal, then the host closes the connection.
  auto c = connect(stranger);
  ASSERT_TRUE(c);
  ASSERT_FALSE(hello(*c).authorized);
  c->send(MessageKind::Pair, proto::to_bytes(R"({"deviceName":"x","model":"y"})"));
  auto status = c->wait_for(MessageKind::Status, 10s);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(proto::as_text(status->payload),
            R"({"ok":false,"message":"The computer declined this connection","code":"refused"})");
  EXPECT_TRUE(closed_by_host(*c));
}

TEST_F(Pairing, WhileOneDialogIsOpenAnotherDeviceIsToldTheComputerIsBusy) {
  start_host({"--consent", "none"});  // the dialog stays open until the test answers it
  auto first = connect(new_device("first"));
  auto second = connect(new_device("second"));
  ASSERT_TRUE(first && second);
  hello(*first);
  hello(*second);
  first->send(MessageKind::Pair, proto::to_bytes(R"({"deviceName":"First","model":"e2e"})"));
  ASSERT_TRUE(first->flush().has_value());  // its dialog is open now

  second->send(MessageKind::Pair, proto::to_bytes(R"({"deviceName":"Second","model":"e2e"})"));
  auto busy = second->wait_for(MessageKind::Status, 10s);
  ASSERT_TRUE(busy.has_value()) << busy.error();
  EXPECT_EQ(proto::as_text(busy->payload),
            R"({"ok":false,"message":"The computer is handling another pairing request","code":"pairing_busy"})");

  // The user answers the open dialog: the first device is paired on its open connection.
  ASSERT_EQ(host().ask("consent own"), "ok");
  auto status = first->wait_for(MessageKind::Status, 10s);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(proto::as_text(status->payload), R"({"ok":true})");
  auto reply = first->wait_for(MessageKind::HelloReply, 10s);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  auto paired = proto::parse<proto::HostHello>(reply->payload);
  ASSERT_TRUE(paired.has_value());
  EXPECT_TRUE(paired->authorized);
}

}  // namespace
}  // namespace pellux::e2e
