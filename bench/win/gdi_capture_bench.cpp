// The GDI capture fallback's cost per frame, under Wine on Xvfb (bench/win/run-gdi-capture):
// BitBlt of a whole 1920 × 1080 screen into the DIB section, the change check a still
// desktop costs on top of it, and the processor's NV12 conversion at the same size and
// scaled to 1280 × 720, each beside a plain copy of the same 8 MB frame measured in the same
// run. Google Benchmark has no mingw-w64 build in Debian, so this is a plain timing loop
// that prints the median of several rounds.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/nv12_convert.h"
#include "win/capture/gdi_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The median over `rounds` of the mean time of `frames` calls, in milliseconds.
double median_ms(const std::function<void()>& body, int frames = 30, int rounds = 7) {
  std::vector<double> means;
  body();  // warm-up
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) body();
    means.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                    frames);
  }
  std::sort(means.begin(), means.end());
  return means[means.size() / 2];
}

}  // namespace

int main() {
  using namespace pellux::host;
  const int width = ::GetSystemMetrics(SM_CXSCREEN);
  const int height = ::GetSystemMetrics(SM_CYSCREEN);
  auto capture = win::GdiCapture::create({0, 0, width, height}, std::chrono::nanoseconds(0));
  if (!capture) {
    std::fprintf(stderr, "gdi capture: %s\n", capture.error().c_str());
    return 1;
  }
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  std::vector<std::uint8_t> a(bytes, 1), b(bytes, 2);

  const double copy = median_ms([&] { std::memcpy(b.data(), a.data(), bytes); });
  const double blt = median_ms([&] { (void)capture->grab(); });
  // A still desktop: the grab, then a full comparison that finds nothing new.
  (void)capture->capture(std::chrono::milliseconds(0));
  const double still = median_ms([&] { (void)capture->capture(std::chrono::milliseconds(0)); });

  const platform::BgraPicture picture = capture->screen();
  const platform::PixelSize full{static_cast<std::uint32_t>(width) & ~1U,
                                 static_cast<std::uint32_t>(height) & ~1U};
  const platform::PixelSize scaled{1280, 720};
  std::vector<std::uint8_t> nv12(platform::nv12_bytes(full, full.width));
  const double convert_full =
      median_ms([&] { platform::bgra_to_nv12(picture, full, full.width, nv12); });
  const double convert_scaled =
      median_ms([&] { platform::bgra_to_nv12(picture, scaled, scaled.width, nv12); });

  std::printf("GDI capture of a %dx%d screen (median of 7 rounds of 30 frames)\n", width, height);
  std::printf("%-40s %8s %8s\n", "step", "ms/frame", "x copy");
  const auto row = [&](const char* name, double ms) {
    std::printf("%-40s %8.2f %8.1f\n", name, ms, ms / copy);
  };
  row("memcpy of the frame (baseline)", copy);
  row("BitBlt + GdiFlush", blt);
  row("capture of a still desktop (+ compare)", still);
  row("BGRA -> NV12, same size", convert_full);
  row("BGRA -> NV12, scaled to 1280x720", convert_scaled);
  // Reading the copies keeps the compiler from dropping them.
  std::printf("(checksum %u)\n", static_cast<unsigned>(b[bytes / 2] + nv12[nv12.size() / 3]));
  return 0;
}
