// The supervision with the real pellux-direct-peer of this build (beside the host program,
// found from this test program: ../main/), on Linux and under Wine alike: the helper
// answers an offer and its answer reaches the client as kind 54.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "helpers/direct_helper.h"
#include "msg/codec.h"
#include "os/user_paths.h"
#include "support/recording_connection.h"

namespace pellux::host::helpers {
namespace {

namespace fs = std::filesystem;

// An offer of pion's, as a client makes it: one data channel, no candidates yet.
constexpr const char* kOfferSdp =
    "v=0\r\no=- 3876454042481965534 1798721637 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
    "a=fingerprint:sha-256 DB:9A:99:1B:21:9B:AC:88:3E:EB:6E:28:60:62:49:DB:BC:D4:B4:45:EF:43:F5:9B:CB:"
    "70:1C:D4:5C:A2:D3:98\r\na=extmap-allow-mixed\r\na=group:BUNDLE 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=setup:actpass\r\n"
    "a=mid:0\r\na=sendrecv\r\na=sctp-port:5000\r\na=ice-ufrag:dkjpyTqASgUmmoVm\r\n"
    "a=ice-pwd:QgtucdhBoxPyUhFjqLaoRRycXGcoOASO\r\n";
constexpr const char* kSession = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

TEST(RealDirectPeer, AnswersAnOfferThroughTheHostsRelay) {
  auto self = os::executable_path();
  ASSERT_TRUE(self.has_value()) << self.error();
  // The Windows build's program has the suffix, the Linux build's has none.
  const fs::path folder = self->parent_path().parent_path() / "main";
  fs::path program = folder / "pellux-direct-peer.exe";
  if (!fs::exists(program)) program = folder / "pellux-direct-peer";
  if (!fs::exists(program)) GTEST_SKIP() << "pellux-direct-peer is not built in " << folder.string();

  test_support::RecordingConnection connection;
  const proto::Signal offer{kSession, {}, "offer", kOfferSdp, {}, {}};
  auto helper = start_direct_helper(program, offer, 47800, connection.sender());
  ASSERT_TRUE(helper) << helper.error();
  ASSERT_TRUE(connection.wait_for_frames(1)) << "no answer from " << program.string();
  stop_helper(**helper);
  helper->reset();
  connection.finish();

  const auto frames = connection.frames();
  ASSERT_FALSE(frames.empty());
  auto answer = proto::parse<proto::Signal>(proto::ByteView(frames.front().payload));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->kind, "answer");
  EXPECT_EQ(answer->session, kSession);
  EXPECT_TRUE(answer->sdp.starts_with("v=0")) << answer->sdp;
  EXPECT_NE(answer->sdp.find("a=fingerprint:sha-256 "), std::string::npos);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    auto candidate = proto::parse<proto::Signal>(proto::ByteView(frames[i].payload));
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(candidate->kind, "candidate") << "only candidates follow the answer";
  }
}

}  // namespace
}  // namespace pellux::host::helpers
