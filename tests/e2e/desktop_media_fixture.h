// Reading what the client wrote with tools that know nothing of this system: the ffmpeg and
// ffprobe programs for the video file, a WAV reader of its own for the audio, and the
// measures the tests compare against (colour error, tone frequency).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_x11_fixture.h"

namespace pellux::e2e {

inline constexpr std::string_view kNoFfmpeg =
    "ffmpeg or ffprobe is not installed (Debian package ffmpeg); the desktop tests decode the "
    "client's recording with them";

// One decoded frame as ffprobe describes it.
struct ProbedFrame {
  bool key_frame = false;
  std::string pict_type;    // "I", "P", ...
  int width = 0;
  int height = 0;
  std::string color_space;  // "bt709", ...
  std::string color_range;  // "tv" (limited) or "pc" (full)
};

std::expected<std::vector<ProbedFrame>, std::string> probe_frames(
    const std::filesystem::path& video);

// Every frame of the elementary stream, in decoding order, as width x height pictures. The
// colour conversion is ffmpeg's own choice from what the stream signals (its VUI), as any
// player's would be; one output frame per decoded frame (no frame-rate conversion).
std::expected<std::vector<Picture>, std::string> decode_frames(const std::filesystem::path& video,
                                                               std::uint16_t width,
                                                               std::uint16_t height);

// Mean absolute difference of blue, green and red, over the pixels inside `area` (the whole
// picture when it is empty).
std::array<double, 3> mean_abs_error(const Picture& a, const Picture& b, const Fill& area = {});
double worst_channel(const std::array<double, 3>& error);

struct WavAudio {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::vector<std::int16_t> samples;  // interleaved
  std::vector<std::int16_t> channel(std::size_t index) const;
};

// A canonical PCM WAV file: "RIFF", "WAVE", a "fmt " chunk of format 1, a "data" chunk.
std::expected<WavAudio, std::string> read_wav(const std::filesystem::path& file);

// The frequency of the tone in `samples`: upward zero crossings over one second, starting
// 50 ms after the signal first rises above a tenth of full scale (so the start-up of the
// capture is not counted). Nothing while less than that has been recorded.
std::optional<double> tone_hertz(const std::vector<std::int16_t>& samples, std::uint32_t rate);

// How many whole 10 ms blocks after the signal first rises above a tenth of full scale stay
// below it: a steady tone has none, a stretch the capture lost (sent as silence) shows.
std::size_t quiet_blocks_after_onset(const std::vector<std::int16_t>& samples,
                                     std::uint32_t rate);

}  // namespace pellux::e2e
