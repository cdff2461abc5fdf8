#include "wav_file.h"

#include <cstring>

#include <fmt/format.h>

namespace pellux::client {
namespace {

constexpr std::size_t kPacketHeaderSize = 5;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr AudioFormat kEmptyFileFormat{48000, 2};

void put_le(std::uint8_t* p, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::expected<AudioPacket, std::string> parse_audio_packet(proto::ByteView p) {
  if (p.size() < kPacketHeaderSize) {
    return std::unexpected(fmt::format("audio packet too short ({} bytes)", p.size()));
  }
  AudioPacket packet;
  packet.format.sample_rate = proto::get_u32_be(p.data());
  packet.format.channels = p[4];
  packet.samples = p.subspan(kPacketHeaderSize);
  if (packet.format.channels == 0) {
    return std::unexpected(std::string("audio packet with 0 channels"));
  }
  if (packet.format.sample_rate == 0) return std::unexpected(std::string("audio packet with 0 Hz"));
  const std::size_t frame_bytes = std::size_t{packet.format.channels} * 2;
  if (packet.samples.size() % frame_bytes != 0) {
    return std::unexpected(
        fmt::format("audio packet of {} sample bytes is not whole frames of {} channels",
                    packet.samples.size(), packet.format.channels));
  }
  return packet;
}

std::array<std::uint8_t, kWavHeaderSize> wav_header(AudioFormat f, std::uint32_t data_bytes) {
  std::array<std::uint8_t, kWavHeaderSize> h{};
  const std::uint32_t block_align = std::uint32_t{f.channels} * (kBitsPerSample / 8);
  std::memcpy(h.data(), "RIFF", 4);
  put_le(h.data() + 4, 36 + data_bytes, 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_le(h.data() + 16, 16, 4);  // size of the PCM format chunk
  put_le(h.data() + 20, 1, 2);   // WAVE_FORMAT_PCM
  put_le(h.data() + 22, f.channels, 2);
  put_le(h.data() + 24, f.sample_rate, 4);
  put_le(h.data() + 28, f.sample_rate * block_align, 4);  // bytes per second
  put_le(h.data() + 32, block_align, 2);
  put_le(h.data() + 34, kBitsPerSample, 2);
  std::memcpy(h.data() + 36, "data", 4);
  put_le(h.data() + 40, data_bytes, 4);
  return h;
}

std::expected<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    return std::unexpected(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  }
  return WavWriter(path, std::move(file));
}

std::string WavWriter::io_error(const char* step) const {
  return fmt::format("cannot {} {}", step, path_.string());
}

std::expected<void, std::string> WavWriter::add(const AudioPacket& packet) {
  if (finished_) return std::unexpected(io_error("write to the finished"));
  if (!format_) {
    format_ = packet.format;
    const auto header = wav_header(*format_, 0);
    file_.write(reinterpret_cast<const char*>(header.data()), header.size());
  } else if (packet.format != *format_) {
    ++dropped_;
    return {};
  }
  if (packet.samples.size() > kWavMaxData - data_bytes_) {
    ++dropped_;
    return {};
  }
  file_.write(reinterpret_cast<const char*>(packet.samples.data()),
              static_cast<std::streamsize>(packet.samples.size()));
  if (!file_) return std::unexpected(io_error("write"));
  data_bytes_ += static_cast<std::uint32_t>(packet.samples.size());
  ++written_;
  return {};
}

std::expected<void, std::string> WavWriter::finish() {
  if (finished_) return {};
  finished_ = true;
  const auto header = wav_header(format_.value_or(kEmptyFileFormat), data_bytes_);
  file_.seekp(0);
  file_.write(reinterpret_cast<const char*>(header.data()), header.size());
  file_.close();
  if (!file_) return std::unexpected(io_error("write"));
  return {};
}

double WavWriter::seconds() const {
  if (!format_) return 0;
  return static_cast<double>(data_bytes_) /
         (static_cast<double>(format_->sample_rate) * format_->channels * 2);
}

}  // namespace pellux::client
