#include "platform/i420_convert.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "common/thread_name.h"
#include "platform/yuv_rules.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pellux::host::platform {
namespace {

using namespace yuv;


bool fits(const BgraPicture& source, const I420Picture& out) {
  if (source.pixels == nullptr || source.width == 0 || source.height == 0 ||
      source.stride < static_cast<std::size_t>(source.width) * 4) {
    return false;
  }
  const PixelSize size = out.size;
  return out.y != nullptr && out.cb != nullptr && out.cr != nullptr && size.width != 0 &&
         size.height != 0 && size.width % 2 == 0 && size.height % 2 == 0 &&
         out.y_pitch >= size.width && out.chroma_pitch >= size.width / 2;
}

#if defined(__SSE2__)
// Four pixels at a time with the same integer arithmetic as the scalar code, so the result is
// the same to the bit: _mm_madd_epi16 takes 16-bit coefficients, and the one that does not fit
// (kYg) is split in two halves applied to G twice, G standing in for the unused alpha byte.
inline void store4(std::uint8_t* out, __m128i sums) {
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sums, sums), _mm_setzero_si128());
  const int word = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &word, 4);
}

inline __m128i luma4(__m128i px) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i coefficients =
      _mm_setr_epi16(kYb, kYg / 2, kYr, kYg / 2, kYb, kYg / 2, kYr, kYg / 2);
  const __m128i g_for_alpha = _mm_and_si128(_mm_slli_epi32(px, 16), _mm_set1_epi32(-16777216));
  const __m128i bgrg = _mm_or_si128(_mm_and_si128(px, _mm_set1_epi32(0x00FFFFFF)), g_for_alpha);
  const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(bgrg, zero), coefficients);
  const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(bgrg, zero), coefficients);
  const __m128i first = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(low), _mm_castsi128_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i second = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(low), _mm_castsi128_ps(high), _MM_SHUFFLE(3, 1, 3, 1)));
  const __m128i sum = _mm_add_epi32(_mm_add_epi32(first, second), _mm_set1_epi32(32768));
  return _mm_add_epi32(_mm_srli_epi32(sum, 16), _mm_set1_epi32(16));
}

// Two chroma samples of (B, G, R, A) averages in 16-bit lanes 0-3 and 4-7.
inline void chroma2(__m128i averages, __m128i coefficients, std::uint8_t* out) {
  const __m128i products = _mm_madd_epi16(averages, coefficients);
  const __m128i sums = _mm_add_epi32(products, _mm_srli_epi64(products, 32));  // lanes 0, 2
  const __m128i biased = _mm_add_epi32(sums, _mm_set1_epi32(32768 + (256 << 16)));
  const __m128i shifted = _mm_sub_epi32(_mm_srai_epi32(biased, 16), _mm_set1_epi32(128));
  out[0] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(shifted));
  out[1] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(shifted, 8)));
}
#endif

// Two source rows at the destination's width, no scaling: straight runs of pixels.
void convert_pair_straight(const std::uint8_t* __restrict top,
                           const std::uint8_t* __restrict bottom, std::uint32_t width,
                           std::uint8_t* __restrict y0, std::uint8_t* __restrict y1,
                           std::uint8_t* __restrict cb, std::uint8_t* __restrict cr) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i cb_coefficients = _mm_setr_epi16(kCbB, kCbG, kCbR, 0, kCbB, kCbG, kCbR, 0);
  const __m128i cr_coefficients = _mm_setr_epi16(kCrB, kCrG, kCrR, 0, kCrB, kCrG, kCrR, 0);
  for (; x + 4 <= width; x += 4) {
    __m128i t, b;
    std::memcpy(&t, top + 4 * x, 16);
    std::memcpy(&b, bottom + 4 * x, 16);
    store4(y0 + x, luma4(t));
    store4(y1 + x, luma4(b));
    // Vertical sums per channel, then the two pixels of each pair: samples x/2 and x/2 + 1.
    const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
    const __m128i sums =
        _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
    const __m128i averages = _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(2)), 2);
    chroma2(averages, cb_coefficients, cb + x / 2);
    chroma2(averages, cr_coefficients, cr + x / 2);
  }
#endif
  const std::uint32_t first_scalar = x;
  for (; x < width; ++x) {
    y0[x] = luma(top[4 * x + 2], top[4 * x + 1], top[4 * x]);
    y1[x] = luma(bottom[4 * x + 2], bottom[4 * x + 1], bottom[4 * x]);
  }
  for (x = first_scalar / 2; x < width / 2; ++x) {
    const std::uint8_t* a = top + 8 * x;
    const std::uint8_t* c = bottom + 8 * x;
    const int b = (a[0] + a[4] + c[0] + c[4] + 2) / 4;
    const int g = (a[1] + a[5] + c[1] + c[5] + 2) / 4;
    const int r = (a[2] + a[6] + c[2] + c[6] + 2) / 4;
    cb[x] = chroma(kCbR, kCbG, kCbB, r, g, b);
    cr[x] = chroma(kCrR, kCrG, kCrB, r, g, b);
  }
}

void convert_pair_scaled(const std::uint8_t* top, const std::uint8_t* bottom,
                         const std::vector<std::uint32_t>& columns, std::uint8_t* y0,
                         std::uint8_t* y1, std::uint8_t* cb, std::uint8_t* cr) {
  const std::uint32_t width = static_cast<std::uint32_t>(columns.size());
  for (std::uint32_t x = 0; x < width; x += 2) {
    const std::uint8_t* p[4] = {top + columns[x] * 4, top + columns[x + 1] * 4,
                                bottom + columns[x] * 4, bottom + columns[x + 1] * 4};
    block_2x2(p, y0 + x, y1 + x, cb[x / 2], cr[x / 2]);
  }
}

void convert_rows(const BgraPicture& source, const I420Picture& out, std::uint32_t first_row,
                  std::uint32_t end_row) {
  const PixelSize size = out.size;
  const bool straight = source.width == size.width && source.height == size.height;
  const std::vector<std::uint32_t> columns =
      straight ? std::vector<std::uint32_t>() : nearest_map(source.width, size.width);
  const std::vector<std::uint32_t> rows = nearest_map(source.height, size.height);
  for (std::uint32_t y = first_row; y < end_row; y += 2) {
    const std::uint8_t* top = source.pixels + rows[y] * source.stride;
    const std::uint8_t* bottom = source.pixels + rows[y + 1] * source.stride;
    std::uint8_t* y0 = out.y + y * out.y_pitch;
    std::uint8_t* y1 = y0 + out.y_pitch;
    std::uint8_t* cb = out.cb + (y / 2) * out.chroma_pitch;
    std::uint8_t* cr = out.cr + (y / 2) * out.chroma_pitch;
    if (straight) {
      convert_pair_straight(top, bottom, size.width, y0, y1, cb, cr);
    } else {
      convert_pair_scaled(top, bottom, columns, y0, y1, cb, cr);
    }
  }
}

}  // namespace

bool bgra_to_i420_rows(const BgraPicture& source, const I420Picture& out, std::uint32_t first_row,
                       std::uint32_t end_row) {
  if (!fits(source, out) || first_row % 2 != 0 || end_row % 2 != 0 || first_row > end_row ||
      end_row > out.size.height) {
    return false;
  }
  convert_rows(source, out, first_row, end_row);
  return true;
}

bool bgra_to_i420(const BgraPicture& source, const I420Picture& out, unsigned bands) {
  if (!fits(source, out)) return false;
  const std::uint32_t pairs = out.size.height / 2;
  const std::uint32_t count = std::clamp<std::uint32_t>(bands, 1, pairs);
  std::vector<std::thread> workers;
  workers.reserve(count - 1);
  std::uint32_t first = 0;
  for (std::uint32_t band = 0; band < count; ++band) {
    // Band b covers row pairs [b × pairs / count, (b + 1) × pairs / count).
    const std::uint32_t end =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(band) + 1) * pairs / count) * 2;
    if (band + 1 == count) {
      convert_rows(source, out, first, end);  // the last band on the calling thread
    } else {
      try {
        workers.emplace_back(
            [&source, &out, first, end] { convert_rows(source, out, first, end); });
      } catch (const std::system_error&) {
        convert_rows(source, out, first, end);  // no thread to be had: this band here
      }
    }
    first = end;
  }
  for (std::thread& worker : workers) worker.join();
  return true;
}

BandWorkers::BandWorkers(unsigned count) : count_(std::max(1u, count)) {
  for (unsigned band = 0; band + 1 < count_; ++band) {
    try {
      threads_.emplace_back([this, band] { work(band); });
    } catch (const std::system_error&) {
      break;  // the bands without a thread run on the caller
    }
  }
}

BandWorkers::~BandWorkers() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void BandWorkers::work(unsigned band) {
  proto::set_current_thread_name("vc-convert");
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(unsigned)>* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      job = job_;
    }
    (*job)(band);
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    done_.notify_one();
  }
}

void BandWorkers::run(const std::function<void(unsigned band)>& job) {
  const auto threaded = static_cast<unsigned>(threads_.size());
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    running_ = threaded;
    ++generation_;
  }
  start_.notify_all();
  for (unsigned band = threaded; band < count_; ++band) job(band);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return running_ == 0; });
  job_ = nullptr;
}

bool bgra_to_i420(const BgraPicture& source, const I420Picture& out, BandWorkers& workers) {
  if (!fits(source, out)) return false;
  const std::uint32_t pairs = out.size.height / 2;
  const std::uint32_t count = std::min<std::uint32_t>(workers.count(), pairs);
  workers.run([&](unsigned band) {
    if (band >= count) return;
    const auto first = static_cast<std::uint32_t>(std::uint64_t{band} * pairs / count) * 2;
    const auto end = static_cast<std::uint32_t>((std::uint64_t{band} + 1) * pairs / count) * 2;
    convert_rows(source, out, first, end);
  });
  return true;
}

}  // namespace pellux::host::platform
