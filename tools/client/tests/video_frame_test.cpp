#include "video_frame.h"

#include <gtest/gtest.h>

namespace pellux::client {
namespace {

using proto::Bytes;

// A VideoFrame body as a host builds it (flags, timestamp, size, parameter sets, units).
Bytes frame_body(std::uint8_t flags, std::uint64_t timestamp, std::uint16_t w, std::uint16_t h,
                 const std::vector<Bytes>& parameter_sets, const std::vector<Bytes>& units) {
  Bytes out(14);
  out[0] = flags;
  proto::put_u64_be(out.data() + 1, timestamp);
  out[9] = static_cast<std::uint8_t>(w >> 8);
  out[10] = static_cast<std::uint8_t>(w);
  out[11] = static_cast<std::uint8_t>(h >> 8);
  out[12] = static_cast<std::uint8_t>(h);
  out[13] = static_cast<std::uint8_t>(parameter_sets.size());
  for (const Bytes& p : parameter_sets) {
    out.push_back(static_cast<std::uint8_t>(p.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(p.size()));
    proto::append(out, p);
  }
  for (const Bytes& u : units) {
    std::uint8_t length[4];
    proto::put_u32_be(length, static_cast<std::uint32_t>(u.size()));
    proto::append(out, length);
    proto::append(out, u);
  }
  return out;
}

const Bytes kSps = {0x67, 0x64, 0x00, 0x1F, 0xAC};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x00, 0x03};  // carries its own 00 00 03
const Bytes kSlice = {0x41, 0x9A, 0x02};

TEST(VideoFrame, KeyFrameBecomesParameterSetsThenUnitsEachBehindAFourByteStartCode) {
  // The size field is 1088 = 0x0440 and the timestamp uses all eight bytes, so a byte-order
  // slip in either shows.
  const Bytes body = frame_body(0x03, 0x0102030405060708, 1920, 1088, {kSps, kPps}, {kIdr, kSlice});
  auto frame = parse_video_frame(body);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_TRUE(frame->key_frame);
  EXPECT_TRUE(frame->h264);
  EXPECT_EQ(frame->timestamp_us, 0x0102030405060708u);
  EXPECT_EQ(frame->width, 1920);
  EXPECT_EQ(frame->height, 1088);

  const Bytes expected = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC,        // SPS
                          0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80,              // PPS
                          0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x00, 0x03,  // IDR slice
                          0, 0, 0, 1, 0x41, 0x9A, 0x02};
  EXPECT_EQ(to_annex_b(*frame), expected);
}

TEST(VideoFrame, HevcFrameWithoutParameterSetsIsItsUnitsAlone) {
  const Bytes trail = {0x02, 0x01, 0xD0};
  const Bytes body = frame_body(0x00, 40'000, 1280, 720, {}, {trail});  // the frame's views point here
  auto frame = parse_video_frame(body);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_FALSE(frame->key_frame);
  EXPECT_FALSE(frame->h264);
  EXPECT_EQ(to_annex_b(*frame), (Bytes{0, 0, 0, 1, 0x02, 0x01, 0xD0}));
}

TEST(VideoFrame, RefusesBodiesThatDoNotHoldTogether) {
  Bytes good = frame_body(0x03, 0, 64, 64, {kSps}, {kIdr});
  struct Case {
    const char* name;
    Bytes body;
    const char* error;
  };
  std::vector<Case> cases = {
      {"header cut", Bytes(good.begin(), good.begin() + 13), "video frame too short (13 bytes)"},
      {"parameter set cut", Bytes(good.begin(), good.begin() + 17),
       "video frame: parameter set 1 runs past the end"},
      {"no units", frame_body(0x03, 0, 64, 64, {}, {}),
       "video frame without picture data"},
      {"unit cut", Bytes(good.begin(), good.end() - 1), "video frame: NAL unit 1 runs past the end"},
      {"unit length cut", Bytes(good.begin(), good.begin() + 14 + 2 + 5 + 3),
       "video frame: NAL unit 1 runs past the end"},
      {"empty unit", frame_body(0x02, 0, 64, 64, {}, {Bytes{}}), "video frame: empty NAL unit"},
  };
  Bytes two_announced = frame_body(0x03, 0, 64, 64, {kSps}, {});
  two_announced[13] = 2;
  cases.push_back({"second parameter set missing", two_announced,
                   "video frame: parameter set 2 runs past the end"});
  for (const auto& c : cases) {
    auto frame = parse_video_frame(c.body);
    ASSERT_FALSE(frame.has_value()) << c.name;
    EXPECT_EQ(frame.error(), c.error) << c.name;
  }
}

TEST(AnnexBStream, StartsAtTheFirstKeyFrameAndRefusesTheOtherCodec) {
  AnnexBStream stream(/*h264=*/true);
  auto before_key = stream.add(frame_body(0x02, 0, 64, 64, {}, {kSlice}));
  ASSERT_TRUE(before_key.has_value()) << before_key.error();
  EXPECT_FALSE(before_key->has_value()) << "a frame before the first key frame was written";

  auto key = stream.add(frame_body(0x03, 1, 64, 64, {kSps, kPps}, {kIdr}));
  ASSERT_TRUE(key.has_value() && key->has_value());
  EXPECT_EQ((*key)->size(), 3 * 4 + kSps.size() + kPps.size() + kIdr.size());

  // Once started, frames that are not key frames go in.
  auto after = stream.add(frame_body(0x02, 2, 64, 64, {}, {kSlice}));
  ASSERT_TRUE(after.has_value() && after->has_value());

  auto hevc = stream.add(frame_body(0x01, 3, 64, 64, {}, {Bytes{0x26, 0x01, 0xAF}}));
  ASSERT_FALSE(hevc.has_value());
  EXPECT_EQ(hevc.error(), "the host sent an HEVC frame on an H.264 stream");

  EXPECT_EQ(stream.frames_written(), 2u);
  EXPECT_EQ(stream.key_frames_written(), 1u);
  EXPECT_EQ(stream.frames_left_out(), 1u);
  EXPECT_EQ(stream.bytes_written(), (*key)->size() + (*after)->size());
}

}  // namespace
}  // namespace pellux::client
