#include "platform/video_frame.h"

#include <limits>

namespace pellux::host::platform {
namespace {

void put_u16_be(proto::Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

bool frameable(const proto::Bytes& set) {
  return set.size() <= std::numeric_limits<std::uint16_t>::max();
}

}  // namespace

proto::Bytes build_video_frame(const VideoFrameHeader& header,
                               std::span<const proto::Bytes> parameter_sets,
                               proto::ByteView access_unit) {
  constexpr std::size_t kMaxSets = std::numeric_limits<std::uint8_t>::max();
  std::size_t count = 0;
  std::size_t sets_bytes = 0;
  if (header.key_frame) {
    for (const proto::Bytes& set : parameter_sets) {
      if (count == kMaxSets) break;
      if (!frameable(set)) continue;
      ++count;
      sets_bytes += 2 + set.size();
    }
  }

  proto::Bytes out;
  out.reserve(kVideoFrameHeaderBytes + sets_bytes + access_unit.size());
  out.push_back(static_cast<std::uint8_t>((header.key_frame ? kVideoFlagKeyFrame : 0) |
                                          (header.h264 ? kVideoFlagH264 : 0)));
  out.resize(9);
  proto::put_u64_be(out.data() + 1, header.timestamp_us);
  put_u16_be(out, header.width);
  put_u16_be(out, header.height);
  out.push_back(static_cast<std::uint8_t>(count));
  std::size_t written = 0;
  for (const proto::Bytes& set : parameter_sets) {
    if (written == count) break;
    if (!frameable(set)) continue;
    put_u16_be(out, static_cast<std::uint16_t>(set.size()));
    proto::append(out, set);
    ++written;
  }
  proto::append(out, access_unit);
  return out;
}

}  // namespace pellux::host::platform
