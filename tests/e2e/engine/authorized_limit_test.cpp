// The frame limit of a session that becomes authorized while its read waits: the first frame a
// device sends after a successful pairing is judged by the authorized limit (64 MiB), not by
// the 16,448 bytes of an unknown device, which the read that waited during the dialog began
// under.
#include "engine_fixture.h"

namespace pellux::e2e {
namespace {

using proto::MessageKind;

class AuthorizedLimit : public EngineTest {};

TEST_F(AuthorizedLimit, TheFirstFrameAfterPairingMayBeLargerThanTheUnpairedLimit) {
  start_host({"--consent", "none"});  // the dialog stays open until the test answers it
  Device phone = new_device("phone");
  auto c = connect(phone);
  ASSERT_TRUE(c);
  ASSERT_FALSE(hello(*c).authorized);
  c->send(MessageKind::Pair,
          proto::to_bytes(proto::to_json(proto::PairRequest{.device_name = "e2e phone", .model = "e2e"})));
  // Once the pong is back the host has handled the request and its next read waits.
  ASSERT_TRUE(c->flush().has_value());

  ASSERT_EQ(host().ask("consent own"), "ok");
  auto status = c->wait_for(MessageKind::Status, 10s);
  ASSERT_TRUE(status.has_value()) << status.error();
  auto reply = c->wait_for(MessageKind::HelloReply, 10s);
  ASSERT_TRUE(reply.has_value()) << reply.error();

  // 20,000 bytes of clipboard text, more than an unpaired device may send in one frame.
  const std::string text(20'000 - 11, 'x');
  const proto::Bytes payload = proto::to_bytes(proto::to_json(proto::ClipboardMessage{text}));
  ASSERT_GT(payload.size() + 1 + 16, proto::FrameReader::kUnauthorizedMaxBody);
  c->send(MessageKind::ClipboardText, payload);
  ASSERT_TRUE(c->flush().has_value()) << "the host closed the connection on the large frame";
  const auto clipboard = host().command("clipboard");
  ASSERT_EQ(clipboard.size(), 2u);
  EXPECT_EQ(clipboard[0], "text " + text);
}

}  // namespace
}  // namespace pellux::e2e
