// The session engine's rules as a client on the wire meets them: what an unknown device
// gets and may do, the frame size limits on either side of pairing, pings, stream requests
// and file transfers. The client library against pellux-test-host over loopback TCP.
#include <fstream>

#include "engine_fixture.h"
#include "platform.h"
#include "support/synthetic_video.h"
#include "uuid.h"

namespace pellux::e2e {
namespace {

using proto::MessageKind;

proto::Bytes stream_request() {
  return proto::to_bytes(proto::to_json(proto::StreamConfig{.max_width = 1280,
                                                            .max_height = 720,
                                                            .fps = 30,
                                                            .bitrate_kbps = 4000,
                                                            .codec = proto::Codec::H264,
                                                            .adaptive_bitrate = true,
                                                            .audio = false}));
}

proto::Bytes chunk(const std::string& id, std::size_t size, std::uint8_t fill) {
  proto::Bytes out(id.begin(), id.end());
  out.resize(id.size() + size, fill);
  return out;
}

class SessionRules : public EngineTest {};

TEST_F(SessionRules, UnknownDevicesHelloNamesTheHostAndNothingElse) {
  start_host();
  auto c = connect(new_device("stranger"));
  ASSERT_TRUE(c);
  const proto::HostHello h = hello(*c);
  EXPECT_EQ(h.name, "Test PC");
  EXPECT_EQ(h.host_id, c->host_id());  // what the host claims is what its key proves
  EXPECT_EQ(h.os, client::os_name());  // what a real host on this system says
  EXPECT_FALSE(h.authorized);
  EXPECT_TRUE(h.displays.empty());
  EXPECT_TRUE(h.capabilities.empty());
  EXPECT_FALSE(h.addresses.has_value());
  EXPECT_FALSE(h.mac_addresses.has_value());
  EXPECT_EQ(h.protocol_version, 2);
}

TEST_F(SessionRules, PingsOfUpTo256BytesAreEchoedBeforePairing) {
  start_host();
  auto c = connect(new_device("pinger"));
  ASSERT_TRUE(c);
  proto::Bytes full(256);
  proto::crypto::random_bytes(full);
  auto rtt = c->ping(full);  // the library checks that the same bytes came back
  ASSERT_TRUE(rtt.has_value()) << rtt.error();

  // A host answers pings in order, so if the 257-byte one were echoed its Pong would come
  // before the marker's.
  c->send(MessageKind::Ping, proto::Bytes(257, 0xAB));
  c->send(MessageKind::Ping, proto::Bytes{0x42});
  auto pong = c->wait_for(MessageKind::Pong, 10s);
  ASSERT_TRUE(pong.has_value()) << pong.error();
  EXPECT_EQ(pong->payload, proto::Bytes{0x42});
}

TEST_F(SessionRules, AFrameOver16448BytesBeforePairingEndsTheConnection) {
  start_host();
  auto c = connect(new_device("flooder"));
  ASSERT_TRUE(c);
  hello(*c);
  // 20,000 payload bytes: a body of 1 + 20,000 + 16 bytes.
  c->send(MessageKind::Ping, proto::Bytes(20'000, 0x11));
  EXPECT_TRUE(closed_by_host(*c));
  EXPECT_NE(host().log_text().find("closing unpaired connection: protocol: frame length 20017"),
            std::string::npos)
      << host().log_text();
}

TEST_F(SessionRules, StreamRequestIsIgnoredBeforePairingAndAnsweredAfterIt) {
  start_host();
  Device phone = new_device("phone");
  auto c = connect(phone);
  ASSERT_TRUE(c);
  ASSERT_FALSE(hello(*c).authorized);
  c->send(MessageKind::StartStream, stream_request());
  ASSERT_TRUE(c->flush().has_value());  // the host has read the request by now
  auto early = c->poll(0ms);
  ASSERT_TRUE(early.has_value()) << early.error();
  EXPECT_FALSE(early->has_value()) << "the host answered kind " << int(proto::to_byte((*early)->kind));
  EXPECT_EQ(host().ask("status"), "ok sessions=1 pipelines=0 frames=0 locks=0");

  // The user pairs the device meanwhile; a new hello on the same connection takes it up.
  ASSERT_EQ(host().ask("pair " + phone.id), "ok");
  ASSERT_TRUE(hello(*c).authorized);
  c->send(MessageKind::StartStream, stream_request());
  auto started = c->wait_for(MessageKind::StreamStarted, 15s);
  ASSERT_TRUE(started.has_value()) << started.error();
  auto info = proto::parse<proto::StreamInfo>(started->payload);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->width, 1280);
  EXPECT_EQ(info->height, 720);
  EXPECT_EQ(info->codec, proto::Codec::H264);

  for (std::uint32_t expected = 0; expected < 5; ++expected) {
    auto video = c->wait_for(MessageKind::Video, 10s);
    ASSERT_TRUE(video.has_value()) << video.error();
    auto frame = host::test_support::read_synthetic_frame(video->payload);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->sequence, expected);
    EXPECT_EQ(frame->key_frame, expected == 0);  // a stream starts with a key frame
    EXPECT_TRUE(frame->h264);
  }
}

TEST_F(SessionRules, A10MiBChunkAfterPairingIsAccepted) {
  start_host();
  auto c = connect(paired_device("sender"));
  ASSERT_TRUE(c);
  ASSERT_TRUE(hello(*c).authorized);
  constexpr std::size_t kSize = 10 * 1024 * 1024;
  const std::string id = client::new_uuid_v4();
  c->send(MessageKind::FileOffer,
          proto::to_bytes(proto::to_json(proto::FileOffer{.id = id, .name = "big.bin", .size = kSize})));
  c->send(MessageKind::FileChunk, chunk(id, kSize, 0x5A));
  c->send(MessageKind::FileDone, proto::to_bytes(proto::to_json(proto::FileDone{.id = id})));
  auto reply = c->wait_for(MessageKind::FileResult, 30s);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  auto result = proto::parse<proto::FileResult>(reply->payload);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (proto::FileResult{.id = id, .name = "big.bin", .ok = true}));
  EXPECT_EQ(std::filesystem::file_size(host().data() / "Downloads" / "big.bin"), kSize);
}

TEST_F(SessionRules, ReceiveFilesSwitchedOffMidwayAbortsAtTheNextChunk) {
  start_host();
  auto c = connect(paired_device("sender"));
  ASSERT_TRUE(c);
  ASSERT_TRUE(hello(*c).authorized);
  const std::string id = client::new_uuid_v4();
  c->send(MessageKind::FileOffer,
          proto::to_bytes(proto::to_json(proto::FileOffer{.id = id, .name = "half.txt", .size = 200})));
  c->send(MessageKind::FileChunk, chunk(id, 100, 'a'));
  ASSERT_TRUE(c->flush().has_value());
  // Under way: a partial file only, never one under the file's name.
  ASSERT_FALSE(std::filesystem::exists(host().data() / "Downloads" / "half.txt"));
  ASSERT_FALSE(std::filesystem::is_empty(host().data() / "Downloads"));

  ASSERT_EQ(host().ask("receive-files off"), "ok");
  c->send(MessageKind::FileChunk, chunk(id, 100, 'b'));
  auto reply = c->wait_for(MessageKind::FileResult, 10s);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  auto result = proto::parse<proto::FileResult>(reply->payload);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->id, id);
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->message, "This computer isn’t accepting files right now");
  // The aborted transfer leaves no partial file behind, and a new offer is refused too.
  EXPECT_TRUE(std::filesystem::is_empty(host().data() / "Downloads"));
  const std::string second = client::new_uuid_v4();
  c->send(MessageKind::FileOffer,
          proto::to_bytes(proto::to_json(proto::FileOffer{.id = second, .name = "next.txt", .size = 1})));
  auto refusal = c->wait_for(MessageKind::FileResult, 10s);
  ASSERT_TRUE(refusal.has_value()) << refusal.error();
  auto refused = proto::parse<proto::FileResult>(refusal->payload);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->id, second);
  EXPECT_EQ(refused->message, "This computer isn’t accepting files right now");
}

}  // namespace
}  // namespace pellux::e2e
