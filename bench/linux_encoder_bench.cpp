// Per-picture latency of the Linux encoder at 1920x1080 with its zero-latency settings, for each
// software preset worth considering, and the BGRA conversion in front of it. The content is a
// synthetic busy desktop: a window of text that scrolls by one line per picture over a gradient.
// Each iteration is one encode() call (or one convert() call), timed on its own; the counters
// give the median and the 99th percentile in milliseconds.
//
//   bench_linux_encoder --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "linux/convert.h"
#include "linux/encoder.h"
#include "linux/encoder_libav.h"

using namespace pellux::host::linux_desktop;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
constexpr int kLine = 14;       // text line height in pixels
constexpr int kPictures = 60;   // distinct pictures, cycled

// Picture `index` of the scrolling desktop at `width` x `height`.
std::vector<std::uint8_t> desktop(int width, int height, int index) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  const int left = width / 6, right = width * 5 / 6, top = height / 8, bottom = height * 7 / 8;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
      if (x < left || x >= right || y < top || y >= bottom) {
        p[0] = static_cast<std::uint8_t>(120 + x * 100 / width);
        p[1] = static_cast<std::uint8_t>(60 + y * 80 / height);
        p[2] = 40;
        continue;
      }
      // Glyph cells of 8 x kLine pixels, ink from a hash of the cell and the scrolled line, so
      // that each picture moves the text up by one line.
      const int line = (y - top) / kLine + index;
      const int column = (x - left) / 8;
      const std::uint32_t cell = static_cast<std::uint32_t>(line) * 2654435761U ^
                                 static_cast<std::uint32_t>(column) * 40503U;
      const int gx = (x - left) % 8, gy = (y - top) % kLine;
      const bool ink = gy > 2 && gy < kLine - 2 && gx < 6 && ((cell >> ((gx + gy * 3) % 29)) & 1);
      const std::uint8_t v = ink ? 20 : 245;
      p[0] = p[1] = p[2] = v;
    }
  }
  return bgra;
}

struct Percentiles {
  double median_ms = 0;
  double p99_ms = 0;
};

Percentiles percentiles(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2],
          samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

void report(benchmark::State& state, const std::vector<double>& samples) {
  const Percentiles p = percentiles(samples);
  state.counters["median_ms"] = p.median_ms;
  state.counters["p99_ms"] = p.p99_ms;
}

void encode_latency(benchmark::State& state, VideoCodec codec, std::string encoder_name,
                    std::string preset) {
  EncoderSettings settings{codec, kWidth, kHeight, kFps, 8000, preset};
  const std::vector<EncoderCandidate> candidates = {{encoder_name, ""}};
  auto encoder = Encoder::open(settings, candidates);
  if (!encoder) {
    state.SkipWithError(encoder.error().c_str());
    return;
  }
  auto converter = Converter::create(kWidth, kHeight, kWidth, kHeight, encoder->input_format());
  if (!converter) {
    state.SkipWithError(converter.error().c_str());
    return;
  }
  // Made once for all encoders: the drawing is slow and not what is measured.
  static const std::vector<std::vector<std::uint8_t>> desktops = [] {
    std::vector<std::vector<std::uint8_t>> all;
    for (int i = 0; i < kPictures; ++i) all.push_back(desktop(kWidth, kHeight, i));
    return all;
  }();
  std::vector<FramePtr> pictures;
  for (const std::vector<std::uint8_t>& bgra : desktops) {
    auto picture = converter->convert({bgra.data(), kWidth, kHeight, kWidth * 4});
    pictures.emplace_back(av_frame_clone(*picture));
  }
  std::vector<double> samples;
  std::size_t bytes = 0;
  int index = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto packets = encoder->encode(*pictures[index % kPictures], index == 0);
    const auto end = std::chrono::steady_clock::now();
    if (!packets) {
      state.SkipWithError(packets.error().c_str());
      return;
    }
    for (const EncodedPacket& packet : *packets) bytes += packet.annex_b.size();
    if (index >= 10)
      samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    ++index;
  }
  report(state, samples);
  state.counters["kbps_out"] = static_cast<double>(bytes) * 8 * kFps / 1000 / std::max(index, 1);
}

void convert_latency(benchmark::State& state, int source_width, int source_height) {
  auto converter = Converter::create(source_width, source_height, kWidth, kHeight, AV_PIX_FMT_NV12);
  if (!converter) {
    state.SkipWithError(converter.error().c_str());
    return;
  }
  const std::vector<std::uint8_t> bgra = desktop(source_width, source_height, 0);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto picture = converter->convert({bgra.data(), source_width, source_height, source_width * 4});
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(picture);
    samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  report(state, samples);
}

const bool registered = [] {
  for (const char* preset : {"ultrafast", "superfast", "veryfast"}) {
    benchmark::RegisterBenchmark((std::string("EncodeLatency/libx264/") + preset).c_str(),
                                 encode_latency, VideoCodec::kH264, "libx264", preset)
        ->Iterations(300)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("EncodeLatency/libx265/ultrafast", encode_latency, VideoCodec::kHevc,
                               "libx265", "ultrafast")
      ->Iterations(120)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{2560, 1440}, std::pair{3840, 2160}}) {
    benchmark::RegisterBenchmark(
        ("ConvertLatency/" + std::to_string(w) + "x" + std::to_string(h) + "->1920x1080").c_str(),
        convert_latency, w, h)
        ->Iterations(200)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
