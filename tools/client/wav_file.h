// The host's audio packets (kind 16) and the WAV file the stream command writes them to.
//
// Audio packet: sample rate in Hz (4 bytes, big-endian), channel count (1 byte, 2 from every
// host so far), then interleaved signed 16-bit little-endian samples, one per channel per
// frame. The WAV file is canonical 16-bit PCM (RIFF, "fmt " of 16 bytes, "data"), its
// format taken from the first packet; the sizes in its header are written as 0 at first
// and fixed by finish(), so an interrupted run still leaves a file most players open.
//
// Threads: a WavWriter belongs to one thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/bytes.h"

namespace pellux::client {

struct AudioFormat {
  std::uint32_t sample_rate = 0;
  std::uint8_t channels = 0;
  bool operator==(const AudioFormat&) const = default;
};

struct AudioPacket {
  AudioFormat format;
  proto::ByteView samples;  // a view into the payload
};

// Errors: "audio packet too short (N bytes)", "audio packet with 0 channels", "audio packet
// with 0 Hz", "audio packet of 7 sample bytes is not whole frames of 2 channels".
std::expected<AudioPacket, std::string> parse_audio_packet(proto::ByteView payload);

inline constexpr std::size_t kWavHeaderSize = 44;
// The largest data chunk whose RIFF size still fits in 32 bits, rounded down to whole
// 16-bit stereo frames.
inline constexpr std::uint32_t kWavMaxData = 0xFFFFFFFFu - 36u - 3u;

std::array<std::uint8_t, kWavHeaderSize> wav_header(AudioFormat format, std::uint32_t data_bytes);

class WavWriter {
 public:
  // Creates (or truncates) the file now, so an unwritable path fails before streaming.
  static std::expected<WavWriter, std::string> create(const std::filesystem::path& path);

  // Appends one packet's samples; the first packet decides the format and writes the
  // header. A packet of another format is not written, only counted (a WAV file has one
  // format), and so is everything past the 4 GiB limit of the format.
  std::expected<void, std::string> add(const AudioPacket& packet);
  // Writes the final sizes into the header and closes the file. Without any packet the
  // file is a valid empty WAV (48000 Hz, 2 channels). Idempotent.
  std::expected<void, std::string> finish();

  const std::optional<AudioFormat>& format() const { return format_; }
  std::uint64_t packets_written() const { return written_; }
  std::uint64_t packets_dropped() const { return dropped_; }
  std::uint32_t data_bytes() const { return data_bytes_; }
  double seconds() const;

 private:
  WavWriter(std::filesystem::path path, std::ofstream file)
      : path_(std::move(path)), file_(std::move(file)) {}
  std::string io_error(const char* step) const;

  std::filesystem::path path_;
  std::ofstream file_;
  std::optional<AudioFormat> format_;
  std::uint32_t data_bytes_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t dropped_ = 0;
  bool finished_ = false;
};

}  // namespace pellux::client
