// OpenH264, the Windows host's encoder of last resort, at 1920x1080 and 1280x720: the time of
// each picture (the BGRA → I420 conversion in bands and the encode, as the GDI path runs
// them), the frame rate that sustains, and how close the output comes to its target. The
// content is the Linux encoder benchmark's busy desktop (a window of text scrolling by one
// line per picture over a gradient), at 60 fps and 8000 kbit/s as there, so that
// bench/win/run-openh264 can put it beside libx264 superfast in one run.
//
//   bench_win_openh264 [threads]     (0 or none: the processors the process may use)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/i420_convert.h"
#include "platform/nv12_convert.h"
#include "win/encode/openh264_encoder.h"

using namespace pellux::host;

namespace {

constexpr int kFps = 60;
constexpr std::uint64_t kKbps = 8000;
constexpr int kLine = 14;
constexpr int kPictures = 60;
constexpr int kFrames = 300;  // 5 s of stream
constexpr int kWarmUp = 10;

std::vector<std::uint8_t> desktop(int width, int height, int index) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  const int left = width / 6, right = width * 5 / 6, top = height / 8, bottom = height * 7 / 8;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
      p[3] = 0xFF;
      if (x < left || x >= right || y < top || y >= bottom) {
        p[0] = static_cast<std::uint8_t>(120 + x * 100 / width);
        p[1] = static_cast<std::uint8_t>(60 + y * 80 / height);
        p[2] = 40;
        continue;
      }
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

int run(std::uint32_t width, std::uint32_t height, unsigned threads) {
  const platform::EncoderSettings settings =
      platform::encoder_settings_for(true, {width, height}, kFps, kKbps);
  auto encoder = win::OpenH264Encoder::open(settings, threads);
  if (!encoder) {
    std::fprintf(stderr, "%s\n", encoder.error().c_str());
    return 1;
  }
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int i = 0; i < kPictures; ++i) pictures.push_back(desktop(int(width), int(height), i));
  std::vector<double> samples;
  std::size_t bytes = 0;
  int sent = 0;
  const auto start = platform::MediaClock::now();
  (*encoder)->set_stream_start(start);
  for (int i = 0; i < kFrames; ++i) {
    const auto& bgra = pictures[static_cast<std::size_t>(i % kPictures)];
    const platform::BgraPicture picture{bgra.data(), width, height, std::size_t{width} * 4};
    // The stream's own clock: picture i at i / 60 s, whatever the encode costs.
    const platform::MediaTime at = start + std::chrono::microseconds(1000000LL * i / kFps);
    const auto t0 = std::chrono::steady_clock::now();
    auto events = (*encoder)->submit_bgra(picture, i == 0, at);
    const auto t1 = std::chrono::steady_clock::now();
    if (!events) {
      std::fprintf(stderr, "%s\n", events.error().c_str());
      return 1;
    }
    if (i >= kWarmUp) {
      samples.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      for (const auto& frame : events->frames) bytes += frame.size();
      sent += events->frames.empty() ? 0 : 1;
    }
  }
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (double s : samples) sum += s;
  const double mean = sum / static_cast<double>(samples.size());
  const double kbps_out =
      static_cast<double>(bytes) * 8 * kFps / 1000 / static_cast<double>(samples.size());
  std::printf(
      "openh264 %ux%u threads=%u: mean %.2f ms, median %.2f ms, p99 %.2f ms, "
      "sustains %.0f fps, %.0f kbps out of %llu (%.0f%%), %d of %zu pictures sent\n",
      width, height, (*encoder)->threads(), mean, sorted[sorted.size() / 2],
      sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)], 1000 / mean, kbps_out,
      static_cast<unsigned long long>(kKbps), 100 * kbps_out / double(kKbps), sent, samples.size());
  return 0;
}

// The conversion alone at 1080p: NV12 in one pass (the pipeline's, for a transform) against
// I420 in one band and in `bands` bands (OpenH264's); the median of 50 runs each.
void conversions(unsigned bands) {
  constexpr std::uint32_t w = 1920, h = 1080;
  const std::vector<std::uint8_t> bgra = desktop(int(w), int(h), 0);
  const platform::BgraPicture picture{bgra.data(), w, h, std::size_t{w} * 4};
  std::vector<std::uint8_t> nv12(platform::nv12_bytes({w, h}, w));
  std::vector<std::uint8_t> y(w * h), cb(w * h / 4), cr(w * h / 4);
  const platform::I420Picture planes{y.data(), cb.data(), cr.data(), w, w / 2, {w, h}};
  auto median_ms = [](auto&& step) {
    std::vector<double> samples;
    for (int i = 0; i < 50; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      step();
      samples.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
  };
  const double nv12_ms = median_ms([&] { platform::bgra_to_nv12(picture, {w, h}, w, nv12); });
  const double one_ms = median_ms([&] { platform::bgra_to_i420(picture, planes, 1); });
  const double spawned_ms = median_ms([&] { platform::bgra_to_i420(picture, planes, bands); });
  platform::BandWorkers workers(bands);
  const double pooled_ms = median_ms([&] { platform::bgra_to_i420(picture, planes, workers); });
  std::printf(
      "convert 1920x1080: NV12 (scalar) %.2f ms, I420 1 band %.2f ms, I420 %u bands on new "
      "threads %.2f ms, on the pool %.2f ms\n",
      nv12_ms, one_ms, bands, spawned_ms, pooled_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 0;
  if (int rc = run(1920, 1080, threads); rc != 0) return rc;
  if (int rc = run(1280, 720, threads); rc != 0) return rc;
  conversions(threads == 0 ? win::usable_processors() : threads);
  return 0;
}
