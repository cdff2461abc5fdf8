#include "desktop_media_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "child_process.h"

namespace pellux::e2e {

namespace fs = std::filesystem;

namespace {

constexpr auto kToolLimit = std::chrono::seconds(60);

std::vector<std::string> tool_env() { return environment_with({}); }

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) |
                                    static_cast<std::uint8_t>(s[at + 1]) << 8);
}

}  // namespace

std::expected<std::vector<ProbedFrame>, std::string> probe_frames(const fs::path& video) {
  const auto ffprobe = find_program("ffprobe");
  if (!ffprobe) return std::unexpected(std::string(kNoFfmpeg));
  const ChildResult r = run_child(
      ffprobe->string(),
      {"-v", "error", "-select_streams", "v:0", "-show_entries",
       "frame=key_frame,pict_type,width,height,color_space,color_range", "-of", "compact=p=0",
       video.string()},
      tool_env(), kToolLimit);
  if (r.exit_code != 0 || !r.err.empty()) return std::unexpected("ffprobe failed: " + r.err);
  // One line per frame: "key_frame=1|width=640|...". ffprobe also prints empty lines for
  // frames' side data; those hold no key.
  std::vector<ProbedFrame> frames;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("key_frame=") == std::string::npos) continue;
    ProbedFrame f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) {
      const auto eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = field.substr(0, eq);
      const std::string value = field.substr(eq + 1);
      if (key == "key_frame") f.key_frame = value == "1";
      if (key == "pict_type") f.pict_type = value;
      if (key == "width") f.width = std::atoi(value.c_str());
      if (key == "height") f.height = std::atoi(value.c_str());
      if (key == "color_space") f.color_space = value;
      if (key == "color_range") f.color_range = value;
    }
    frames.push_back(f);
  }
  return frames;
}

std::expected<std::vector<Picture>, std::string> decode_frames(const fs::path& video,
                                                               std::uint16_t width,
                                                               std::uint16_t height) {
  const auto ffmpeg = find_program("ffmpeg");
  if (!ffmpeg) return std::unexpected(std::string(kNoFfmpeg));
  const fs::path raw = fs::path(video).replace_extension(".bgr0");
  const ChildResult r = run_child(
      ffmpeg->string(),
      {"-v", "error", "-nostdin", "-y", "-i", video.string(), "-fps_mode", "passthrough", "-f",
       "rawvideo", "-pix_fmt", "bgr0", raw.string()},
      tool_env(), kToolLimit);
  // ffmpeg goes on after a damaged frame; at "-v error" any complaint about the stream is one.
  if (r.exit_code != 0 || !r.err.empty()) return std::unexpected("ffmpeg failed: " + r.err);
  const std::string bytes = read_text_file(raw);
  const std::size_t frame_size = std::size_t{width} * height * 4;
  if (bytes.size() % frame_size != 0) {
    return std::unexpected(fmt::format("ffmpeg wrote {} bytes, not whole {}x{} frames",
                                       bytes.size(), width, height));
  }
  std::vector<Picture> pictures;
  for (std::size_t at = 0; at < bytes.size(); at += frame_size) {
    Picture p = Picture::blank(width, height);
    std::memcpy(p.bgra.data(), bytes.data() + at, frame_size);
    pictures.push_back(std::move(p));
  }
  return pictures;
}

std::array<double, 3> mean_abs_error(const Picture& a, const Picture& b, const Fill& area) {
  std::array<double, 3> sum{};
  if (a.width != b.width || a.height != b.height) return {255, 255, 255};
  const Fill whole{0, 0, a.width, a.height, 0};
  const Fill& r = area.width == 0 ? whole : area;
  std::size_t count = 0;
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * a.width + static_cast<std::size_t>(x)) * 4;
      for (std::size_t c = 0; c < 3; ++c) sum[c] += std::abs(int{a.bgra[i + c]} - int{b.bgra[i + c]});
      ++count;
    }
  }
  for (double& s : sum) s /= static_cast<double>(std::max<std::size_t>(count, 1));
  return sum;
}

double worst_channel(const std::array<double, 3>& error) {
  return *std::max_element(error.begin(), error.end());
}

std::vector<std::int16_t> WavAudio::channel(std::size_t index) const {
  std::vector<std::int16_t> out;
  for (std::size_t i = index; i < samples.size(); i += channels) out.push_back(samples[i]);
  return out;
}

std::expected<WavAudio, std::string> read_wav(const fs::path& file) {
  const std::string s = read_text_file(file);
  if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) {
    return std::unexpected(fmt::format("{} is not a RIFF WAVE file ({} bytes)", file.string(), s.size()));
  }
  WavAudio wav;
  bool have_format = false;
  for (std::size_t at = 12; at + 8 <= s.size();) {
    const std::string id = s.substr(at, 4);
    const std::uint32_t size = le32(s, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= s.size()) {
      if (le16(s, body) != 1) return std::unexpected(std::string("WAV format is not PCM"));
      wav.channels = le16(s, body + 2);
      wav.sample_rate = le32(s, body + 4);
      wav.bits = le16(s, body + 14);
      have_format = true;
    } else if (id == "data") {
      if (!have_format || wav.bits != 16) return std::unexpected(std::string("WAV data before a 16-bit format"));
      const std::size_t end = std::min<std::size_t>(s.size(), body + size);
      for (std::size_t i = body; i + 1 < end; i += 2) wav.samples.push_back(static_cast<std::int16_t>(le16(s, i)));
      return wav;
    }
    at = body + size + (size & 1);
  }
  return std::unexpected(std::string("WAV file without a data chunk"));
}

namespace {

constexpr int kLoud = 32768 / 10;

std::optional<std::size_t> onset(const std::vector<std::int16_t>& samples) {
  const auto loud = std::find_if(samples.begin(), samples.end(),
                                 [](std::int16_t s) { return std::abs(int{s}) > kLoud; });
  if (loud == samples.end()) return std::nullopt;
  return static_cast<std::size_t>(loud - samples.begin());
}

}  // namespace

std::size_t quiet_blocks_after_onset(const std::vector<std::int16_t>& samples,
                                     std::uint32_t rate) {
  const auto start = onset(samples);
  if (!start) return 0;
  const std::size_t block = rate / 100;
  std::size_t quiet = 0;
  for (std::size_t at = *start; at + block <= samples.size(); at += block) {
    const bool loud = std::any_of(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                  samples.begin() + static_cast<std::ptrdiff_t>(at + block),
                                  [](std::int16_t s) { return std::abs(int{s}) > kLoud; });
    if (!loud) ++quiet;
  }
  return quiet;
}

std::optional<double> tone_hertz(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  const auto start = onset(samples);
  if (!start) return std::nullopt;
  const std::size_t begin = *start + rate / 20;
  if (samples.size() < begin + rate) return std::nullopt;
  int crossings = 0;
  for (std::size_t i = begin + 1; i <= begin + rate; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  }
  return static_cast<double>(crossings);
}

}  // namespace pellux::e2e
