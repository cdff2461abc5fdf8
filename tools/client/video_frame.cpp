#include "video_frame.h"

#include <fmt/format.h>

namespace pellux::client {
namespace {

constexpr std::size_t kHeaderSize = 14;
constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};

}  // namespace

std::expected<VideoFrame, std::string> parse_video_frame(proto::ByteView p) {
  if (p.size() < kHeaderSize) {
    return std::unexpected(fmt::format("video frame too short ({} bytes)", p.size()));
  }
  VideoFrame frame;
  frame.key_frame = (p[0] & 0x01) != 0;
  frame.h264 = (p[0] & 0x02) != 0;
  frame.timestamp_us = proto::get_u64_be(p.data() + 1);
  frame.width = static_cast<std::uint16_t>((p[9] << 8) | p[10]);
  frame.height = static_cast<std::uint16_t>((p[11] << 8) | p[12]);
  const unsigned count = p[13];

  std::size_t at = kHeaderSize;
  for (unsigned i = 1; i <= count; ++i) {
    if (p.size() - at < 2) {
      return std::unexpected(fmt::format("video frame: parameter set {} runs past the end", i));
    }
    const std::size_t length = static_cast<std::size_t>((p[at] << 8) | p[at + 1]);
    at += 2;
    if (p.size() - at < length) {
      return std::unexpected(fmt::format("video frame: parameter set {} runs past the end", i));
    }
    if (length == 0) return std::unexpected(std::string("video frame: empty NAL unit"));
    frame.parameter_sets.push_back(p.subspan(at, length));
    at += length;
  }
  for (unsigned i = 1; at < p.size(); ++i) {
    if (p.size() - at < 4) {
      return std::unexpected(fmt::format("video frame: NAL unit {} runs past the end", i));
    }
    const std::size_t length = proto::get_u32_be(p.data() + at);
    at += 4;
    if (p.size() - at < length) {
      return std::unexpected(fmt::format("video frame: NAL unit {} runs past the end", i));
    }
    // An empty unit would come out as a bare start code, which decoders reject.
    if (length == 0) return std::unexpected(std::string("video frame: empty NAL unit"));
    frame.nal_units.push_back(p.subspan(at, length));
    at += length;
  }
  if (frame.nal_units.empty()) {
    return std::unexpected(std::string("video frame without picture data"));
  }
  return frame;
}

proto::Bytes to_annex_b(const VideoFrame& frame) {
  std::size_t size = 0;
  for (auto unit : frame.parameter_sets) size += sizeof kStartCode + unit.size();
  for (auto unit : frame.nal_units) size += sizeof kStartCode + unit.size();
  proto::Bytes out;
  out.reserve(size);
  for (const auto* units : {&frame.parameter_sets, &frame.nal_units}) {
    for (auto unit : *units) {
      proto::append(out, kStartCode);
      proto::append(out, unit);
    }
  }
  return out;
}

std::expected<std::optional<proto::Bytes>, std::string> AnnexBStream::add(proto::ByteView payload) {
  auto frame = parse_video_frame(payload);
  if (!frame) return std::unexpected(frame.error());
  if (frame->h264 != h264_) {
    return std::unexpected(fmt::format("the host sent an {} frame on an {} stream",
                                       frame->h264 ? "H.264" : "HEVC", h264_ ? "H.264" : "HEVC"));
  }
  if (written_ == 0 && !frame->key_frame) {
    ++left_out_;
    return std::optional<proto::Bytes>{};
  }
  proto::Bytes bytes = to_annex_b(*frame);
  ++written_;
  if (frame->key_frame) ++key_frames_;
  bytes_ += bytes.size();
  return bytes;
}

}  // namespace pellux::client
