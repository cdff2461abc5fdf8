/*
 * Checks how an encoder's output becomes a video frame: each unit gets a role from its first byte,
 * units are sorted into parameter sets and payload, a store remembers the sets, and key frames are
 * built with the sets in front. The tests keep one order: sort_encoder_output, then
 * ParameterSetStore::take, then the frame from the same output and store. Where take returns true,
 * fill_from_sequence_header comes in between. Expected frames are spelled out byte by byte, so a
 * change of the layout shows up here.
 */
#include "platform/nal_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/video_frame.h"

namespace pellux::host::platform {
namespace {

using proto::Bytes;
using proto::ByteView;

// The units of one output as split_annex_b gives them (views, no start codes).
std::vector<ByteView> units(const std::vector<Bytes>& owned) {
  // The views borrow the bytes of `owned`, so the tests keep each list in a named local instead of
  // passing a temporary that dies at the end of the statement.
  return std::vector<ByteView>(owned.begin(), owned.end());
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) proto::append(out, p);
  return out;
}

// flags, timestamp 0x0102030405060708, 1920 × 1080, n.
Bytes header(std::uint8_t flags, std::uint8_t n) {
  // Width and height are big-endian: 1920 is 0x0780 and 1080 is 0x0438. In flags, bit 0 marks a
  // key frame and bit 1 marks H.264, so an H.264 IDR has 0x03, a plain H.264 slice 0x02 and an
  // HEVC key frame 0x01. The count n is the last of the 14 bytes, at index 13.
  return {flags, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x07, 0x80, 0x04, 0x38, n};
}
constexpr std::uint64_t kTimestamp = 0x0102030405060708;

std::optional<Bytes> frame(const EncoderOutput& out, const ParameterSetStore& store, bool h264) {
  return frame_for_output(out, store, h264, kTimestamp, 1920, 1080);
}

// H.264 units.
const Bytes kAud = {0x09, 0xF0};
// The type is the low five bits of the first byte: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS), 0x65
// gives 5 (IDR) and 0x41 gives 1 (non-IDR slice).
const Bytes kSps = {0x67, 0x64, 0x00, 0x1F};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00};
const Bytes kSlice = {0x41, 0x9A, 0x02};

// HEVC units (type << 1, then the second header byte).
const Bytes kVps = {0x40, 0x01, 0x0C};
// Shifting back by one gives the type: 0x40 is 32 (VPS), 0x42 is 33 (SPS), 0x44 is 34 (PPS) and
// 0x46 is 35 (access unit delimiter).
const Bytes kHevcSps = {0x42, 0x01, 0x01};
const Bytes kHevcPps = {0x44, 0x01, 0xC1};
const Bytes kHevcAud = {0x46, 0x01, 0x50};
const Bytes kIdrWRadl = {0x26, 0x01, 0xAF};  // type 19
const Bytes kCra = {0x2A, 0x01, 0xAD};       // type 21

// The codec flag is needed because one byte reads differently in each: 0x65 is type 5 in H.264,
// but 0x65 >> 1 = 50 in HEVC. HEVC key types run from 16 to 21, and the rows for 15 and 22 pin
// both ends of that range.
TEST(NalRole, TypesOfBothCodecs) {
  struct Case {
    std::uint8_t first;
    bool h264;
    NalRole role;
  };
  const Case cases[] = {
      {0x65, true, NalRole::kKeyPayload},   // IDR slice
      {0x25, true, NalRole::kKeyPayload},   // IDR with another nal_ref_idc
      {0x41, true, NalRole::kPayload},      // non-IDR slice
      {0x06, true, NalRole::kPayload},      // SEI
      {0x67, true, NalRole::kParameterSet}, {0x68, true, NalRole::kParameterSet},
      {0x27, true, NalRole::kParameterSet}, {0x09, true, NalRole::kDropped},
      {0x2A, false, NalRole::kKeyPayload},  // CRA
      {0x20, false, NalRole::kKeyPayload},  // BLA_W_LP, type 16
      {0x26, false, NalRole::kKeyPayload},  // IDR_W_RADL, type 19
      {0x2B, false, NalRole::kKeyPayload},  // CRA with a layer-id bit in the first byte
      {0x1E, false, NalRole::kPayload},     // type 15, below the key range
      {0x2C, false, NalRole::kPayload},     // type 22, above it
      {0x02, false, NalRole::kPayload},     // TRAIL_R
      {0x4E, false, NalRole::kPayload},     // prefix SEI
      {0x40, false, NalRole::kParameterSet}, {0x42, false, NalRole::kParameterSet},
      {0x44, false, NalRole::kParameterSet}, {0x46, false, NalRole::kDropped},
      {0x65, false, NalRole::kPayload},  // an H.264 IDR byte read as HEVC is type 50
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nal_role(c.first, c.h264), c.role)
        << std::hex << int{c.first} << (c.h264 ? " h264" : " hevc");
  }
}

TEST(VideoFrameFromOutput, H264IdrWithInBandParameterSets) {
  const std::vector<Bytes> out_units = {kAud, kSps, kPps, kIdr};
  const EncoderOutput out = sort_encoder_output(units(out_units), true);
  ParameterSetStore store;
  EXPECT_FALSE(store.take(out)) << "the in-band sets need no sequence header";
  // A parameter set has a 2-byte length in front and a payload unit a 4-byte one, so kSps follows
  // 00 04 and kIdr follows 00 00 00 04. The delimiter kAud appears in neither part and is not
  // counted in n.
  EXPECT_EQ(frame(out, store, true),
            cat({header(0x03, 2), {0x00, 0x04}, kSps, {0x00, 0x04}, kPps,
                 {0x00, 0x00, 0x00, 0x04}, kIdr}));
}

TEST(VideoFrameFromOutput, H264NonIdrSliceCarriesNoParameterSets) {
  ParameterSetStore store;
  const std::vector<Bytes> first = {kSps, kPps, kIdr};
  // Fills the store beforehand, so that the missing sets in the next frame are due to its being no
  // key frame and not to an empty store.
  store.take(sort_encoder_output(units(first), true));

  const std::vector<Bytes> out_units = {{}, kSlice};  // an empty unit from adjacent start codes
  const EncoderOutput out = sort_encoder_output(units(out_units), true);
  EXPECT_FALSE(store.take(out));
  // n is 0 although the store holds two sets, and the empty unit leaves no zero-length entry in
  // the payload.
  EXPECT_EQ(frame(out, store, true), cat({header(0x02, 0), {0x00, 0x00, 0x00, 0x03}, kSlice}));
}

TEST(VideoFrameFromOutput, HevcKeyFramesRepeatTheStoredSetsInOrder) {
  ParameterSetStore store;
  const std::vector<Bytes> idr = {kHevcAud, kVps, kHevcSps, kHevcPps, kIdrWRadl};
  const EncoderOutput first = sort_encoder_output(units(idr), false);
  store.take(first);
  // VPS, SPS and PPS keep the order in which they arrived; each is 3 bytes long, hence the same
  // length three times.
  const Bytes sets = cat({{0x00, 0x03}, kVps, {0x00, 0x03}, kHevcSps, {0x00, 0x03}, kHevcPps});
  EXPECT_EQ(frame(first, store, false),
            cat({header(0x01, 3), sets, {0x00, 0x00, 0x00, 0x03}, kIdrWRadl}));

  // A CRA frame later, without in-band sets: the stored ones go in front of it again.
  const std::vector<Bytes> cra = {kHevcAud, kCra};
  const EncoderOutput later = sort_encoder_output(units(cra), false);
  EXPECT_FALSE(store.take(later)) << "sets are known: no sequence header needed";
  EXPECT_EQ(frame(later, store, false),
            cat({header(0x01, 3), sets, {0x00, 0x00, 0x00, 0x03}, kCra}));
}

TEST(VideoFrameFromOutput, OnlyParameterSetsSendsNothingButReplacesTheStore) {
  ParameterSetStore store;
  const std::vector<Bytes> first = {kSps, kPps, kIdr};
  store.take(sort_encoder_output(units(first), true));

  const Bytes new_sps = {0x67, 0x42, 0x00, 0x28};
  const Bytes new_pps = {0x68, 0xCE, 0x06};
  const std::vector<Bytes> only_sets = {kAud, new_sps, new_pps};
  const EncoderOutput out = sort_encoder_output(units(only_sets), true);
  EXPECT_FALSE(store.take(out));
  // Without payload there is no frame, but take has already run, so the new sets are kept for the
  // next key frame.
  EXPECT_EQ(frame(out, store, true), std::nullopt);
  // Exactly the new pair: had take appended instead of replaced, four sets would be stored here.
  EXPECT_EQ(std::vector<Bytes>(store.sets().begin(), store.sets().end()),
            (std::vector<Bytes>{new_sps, new_pps}));

  const std::vector<Bytes> idr = {kIdr};
  const EncoderOutput key = sort_encoder_output(units(idr), true);
  store.take(key);
  // new_pps has 3 bytes, so its length is 00 03 where the old kPps would show 00 04.
  EXPECT_EQ(frame(key, store, true),
            cat({header(0x03, 2), {0x00, 0x04}, new_sps, {0x00, 0x03}, new_pps,
                 {0x00, 0x00, 0x00, 0x04}, kIdr}));
}

TEST(VideoFrameFromOutput, KeyFrameWithoutAnySetsFallsBackToTheSequenceHeader) {
  const std::vector<Bytes> idr = {kIdr};
  const EncoderOutput key = sort_encoder_output(units(idr), true);

  ParameterSetStore store;
  // take asks for the sequence header when a key frame brings no sets of its own and the store has
  // none either.
  ASSERT_TRUE(store.take(key)) << "the backend must read the sequence header now";
  // The empty unit between the sets must not be counted or framed: n stays 2 below.
  const std::vector<Bytes> header_units = {kSps, {}, kPps};
  store.fill_from_sequence_header(units(header_units));
  EXPECT_EQ(frame(key, store, true),
            cat({header(0x03, 2), {0x00, 0x04}, kSps, {0x00, 0x04}, kPps,
                 {0x00, 0x00, 0x00, 0x04}, kIdr}));
  EXPECT_FALSE(store.take(key)) << "read once: the sets are stored now";

  // Neither in band nor in the sequence header: the key frame goes out with n = 0.
  ParameterSetStore none;
  ASSERT_TRUE(none.take(key));
  none.fill_from_sequence_header({});
  EXPECT_EQ(frame(key, none, true), cat({header(0x03, 0), {0x00, 0x00, 0x00, 0x04}, kIdr}));

  // A frame that is not a key frame never asks for the sequence header.
  const std::vector<Bytes> slice = {kSlice};
  ParameterSetStore empty;
  EXPECT_FALSE(empty.take(sort_encoder_output(units(slice), true)));
}

TEST(BuildVideoFrame, ParameterSetsThatCannotBeFramedAreLeftOut) {
  // Each of these 2-byte sets takes 4 bytes in the frame, length included. With a one-byte count
  // only 255 of the 300 fit, so the total is 14 + 255 * 4 + 5 = 1039 bytes.
  std::vector<Bytes> sets(300, Bytes{0x68, 0x01});
  // 65536 is one more than two bytes can express. Skipping this set must not use up one of the 255
  // places.
  sets.insert(sets.begin(), Bytes(65536, 0x67));  // too long for its 2-byte length
  const Bytes au = {0x00, 0x00, 0x00, 0x01, 0x65};
  // The access unit comes in already framed: 00 00 00 01 is the length of the single byte 0x65. It
  // is copied as it is to the end of the frame.
  const Bytes out = build_video_frame({true, true, 0, 2, 2}, sets, au);

  ASSERT_EQ(out.size(), kVideoFrameHeaderBytes + 255 * 4 + au.size());
  EXPECT_EQ(out[13], 255) << "at most 255 sets";
  EXPECT_EQ((Bytes(out.begin() + 14, out.begin() + 18)), (Bytes{0x00, 0x02, 0x68, 0x01}))
      << "the oversized first set is skipped";
  EXPECT_EQ(Bytes(out.end() - 5, out.end()), au);
}

}  // namespace
}  // namespace pellux::host::platform
