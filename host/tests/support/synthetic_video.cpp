/*
 * Builds and parses one fixed 24-byte frame layout: a 14-byte header, a 4-byte NAL length and a
 * 6-byte NAL whose last four bytes hold the sequence number. Writer and reader share the size
 * constants and the NAL header function, so a change to the layout has to be made on both sides at
 * the same offsets.
 */
#include "support/synthetic_video.h"

namespace pellux::host::test_support {
namespace {

constexpr std::size_t kHeaderSize = 14;  // flags, timestamp, width, height, n
constexpr std::size_t kNalSize = 6;      // 2 header bytes (enough for both codecs) + sequence

// NAL unit headers: H.264 IDR (type 5) / non-IDR (type 1); HEVC IDR_W_RADL (19) / TRAIL_R (1).
void put_nal_header(std::uint8_t* p, bool key, bool h264) {
  if (h264) {
    p[0] = key ? 0x65 : 0x41;
    p[1] = 0x88;
  } else {
    // HEVC keeps the type in bits 1 to 6 of the first byte, hence the shift: 19 becomes 0x26 and 1
    // becomes 0x02.
    p[0] = static_cast<std::uint8_t>((key ? 19 : 1) << 1);
    p[1] = 0x01;
  }
}

void put_u16_be(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

std::uint16_t get_u16_be(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

proto::Bytes make_synthetic_frame(const SyntheticFrame& f) {
  proto::Bytes out(kHeaderSize + 4 + kNalSize);
  std::uint8_t* p = out.data();
  p[0] = static_cast<std::uint8_t>((f.key_frame ? 1 : 0) | (f.h264 ? 2 : 0));
  proto::put_u64_be(p + 1, f.timestamp_us);
  put_u16_be(p + 9, f.width);
  put_u16_be(p + 11, f.height);
  p[13] = 0;
  proto::put_u32_be(p + 14, kNalSize);
  put_nal_header(p + 18, f.key_frame, f.h264);
  proto::put_u32_be(p + 20, f.sequence);
  return out;
}

std::optional<SyntheticFrame> read_synthetic_frame(proto::ByteView b) {
  // The size is tested first, which keeps the fixed offsets below in bounds. Flag bits other than
  // the lowest two must be zero.
  if (b.size() != kHeaderSize + 4 + kNalSize || (b[0] & ~3) != 0 || b[13] != 0 ||
      proto::get_u32_be(b.data() + 14) != kNalSize) {
    return std::nullopt;
  }
  SyntheticFrame f;
  f.key_frame = (b[0] & 1) != 0;
  f.h264 = (b[0] & 2) != 0;
  f.timestamp_us = proto::get_u64_be(b.data() + 1);
  f.width = get_u16_be(b.data() + 9);
  f.height = get_u16_be(b.data() + 11);
  f.sequence = proto::get_u32_be(b.data() + 20);
  std::uint8_t nal[2];
  // Rebuilds the NAL header from the flags, so a frame whose flags disagree with its NAL type or
  // codec is rejected.
  put_nal_header(nal, f.key_frame, f.h264);
  if (b[18] != nal[0] || b[19] != nal[1]) return std::nullopt;
  return f;
}

}  // namespace pellux::host::test_support
