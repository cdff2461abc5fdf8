#include "platform/audio_packet.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace pellux::host::platform {
namespace {

enum class SampleKind { kFloat32, kInt16, kOther };

SampleKind sample_kind(const MixFormat& format) {
  if (format.is_float)
    return format.bits_per_sample == 32 ? SampleKind::kFloat32 : SampleKind::kOther;
  return format.bits_per_sample == 16 ? SampleKind::kInt16 : SampleKind::kOther;
}

std::int16_t read_sample(const std::uint8_t* p, SampleKind kind) {
  switch (kind) {
    case SampleKind::kFloat32: {
      const std::uint32_t bits = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                                 (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
      return pcm16_from_float(std::bit_cast<float>(bits));
    }
    case SampleKind::kInt16:
      return static_cast<std::int16_t>(std::uint16_t{p[0]} | (std::uint16_t{p[1]} << 8));
    case SampleKind::kOther:
      break;
  }
  return 0;
}

void put_i16_le(std::uint8_t* p, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
}

}  // namespace

std::int16_t pcm16_from_float(float x) {
  if (std::isnan(x)) return 0;
  // In double the product is exact (24 + 15 bits), so the truncation is that of the
  // formula itself, not of a rounded float product.
  return static_cast<std::int16_t>(
      std::trunc(static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 32767.0));
}

proto::Bytes build_audio_packet(const MixFormat& format, proto::ByteView samples,
                                std::uint32_t frames, bool silent) {
  proto::Bytes out(kAudioPacketHeaderBytes + std::size_t{frames} * 4, 0);
  proto::put_u32_be(out.data(), format.sample_rate);
  out[4] = kAudioPacketChannels;

  const SampleKind kind = sample_kind(format);
  if (silent || kind == SampleKind::kOther || format.channels == 0) return out;

  const std::size_t sample_bytes = format.bits_per_sample / 8;
  const std::size_t stride = sample_bytes * format.channels;
  const std::size_t right_offset = format.channels > 1 ? sample_bytes : 0;
  const std::size_t whole_frames = std::min<std::size_t>(frames, samples.size() / stride);
  for (std::size_t j = 0; j < whole_frames; ++j) {
    const std::uint8_t* frame = samples.data() + j * stride;
    std::uint8_t* pair = out.data() + kAudioPacketHeaderBytes + j * 4;
    put_i16_le(pair, read_sample(frame, kind));
    put_i16_le(pair + 2, read_sample(frame + right_offset, kind));
  }
  return out;
}

}  // namespace pellux::host::platform
