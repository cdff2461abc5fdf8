/*
 * Checks handshake frames, a four-byte big-endian length and then 1 to 256 body bytes, over a real
 * loopback connection. One test writes and reads back; the others build the raw bytes by hand, so
 * the reader meets trailing data, lengths out of range and streams that end early.
 */
#include "frame/handshake_frame.h"

#include <gtest/gtest.h>

#include "frame_test_util.h"
#include "loopback.h"

namespace pellux::proto {
namespace {

using testing::append_u32;
using testing::loopback_pair;
using testing::pattern;

TEST(HandshakeFrame, RoundTripsBodiesFromOneTo256Bytes) {
  auto pair = loopback_pair();
  for (std::size_t n : {std::size_t{1}, std::size_t{32}, std::size_t{256}}) {
    ASSERT_TRUE(write_handshake_frame(pair.client, pattern(n)).has_value());
    auto body = read_handshake_frame(pair.server);
    ASSERT_TRUE(body.has_value()) << body.error().text();
    EXPECT_EQ(*body, pattern(n));
  }
}

TEST(HandshakeFrame, ReadsNoFurtherThanItsOwnFrame) {
  auto pair = loopback_pair();
  Bytes stream;
  append_u32(stream, 3);
  append(stream, as_bytes("abc"));
  append(stream, as_bytes("AFTER"));  // the first bytes of whatever follows the handshake
  ASSERT_TRUE(pair.client.send_all(stream).has_value());
  auto body = read_handshake_frame(pair.server);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(as_text(*body), "abc");
  std::uint8_t rest[5];
  std::size_t got = 0;
  // TCP may deliver the five bytes in pieces, so receiving goes on until all have come.
  while (got < sizeof rest) {
    auto n = pair.server.recv_some(std::span(rest).subspan(got));
    ASSERT_TRUE(n.has_value() && *n > 0);
    got += *n;
  }
  EXPECT_EQ(as_text(rest), "AFTER");
}

TEST(HandshakeFrame, RefusesLengthsOutsideOneTo256) {
  // The values just outside the range, and the largest possible one. Only the prefix is sent, so
  // the refusal must come from the length alone, without waiting for a body.
  for (std::uint32_t len : {0u, 257u, 0xFFFFFFFFu}) {
    auto pair = loopback_pair();
    Bytes stream;
    append_u32(stream, len);
    ASSERT_TRUE(pair.client.send_all(stream).has_value());
    auto body = read_handshake_frame(pair.server);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().text(), "protocol: frame length " + std::to_string(len));
  }
}

TEST(HandshakeFrame, EndOfStreamAtEveryCutPointIsClosed) {
  Bytes frame;
  append_u32(frame, 6);
  append(frame, pattern(6));
  // The frame is 4 + 6 = 10 bytes: cuts 0 to 3 end before the prefix is complete, 4 to 9 before
  // the body is.
  for (std::size_t cut = 0; cut < frame.size(); ++cut) {
    auto pair = loopback_pair();
    ASSERT_TRUE(pair.client.send_all(ByteView(frame).first(cut)).has_value());
    pair.client.close();
    auto body = read_handshake_frame(pair.server);
    ASSERT_FALSE(body.has_value()) << cut;
    EXPECT_EQ(body.error().text(), "closed") << cut;
  }
}

}  // namespace
}  // namespace pellux::proto
