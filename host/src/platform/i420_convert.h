// BGRA to I420 (three planes) on the processor, for an encoder that reads planar 4:2:0
// (OpenH264) on a capture path without a video processor (the GDI fallback, Wine).
//
// The picture is the one bgra_to_nv12 makes (nv12_convert.h: BT.709, nominal range, 2 × 2
// chroma average, nearest-pixel scaling), with Cb and Cr in planes of their own. The rows are
// cut into bands that run on separate threads; a band writes only its own rows, so the
// result does not depend on how many bands there are. When the encoded size equals the
// desktop (no scaling) the rows are read straight, four pixels at a time with SSE2 (every
// x86-64 processor has it), to the bit the same picture as the scalar code.
//
// Threads: pure functions; bgra_to_i420 with a band count starts bands − 1 short-lived
// threads and joins them; with BandWorkers it uses that pool's threads (one stream's, kept
// for its life, since a thread's start costs about as much as a band's work under Wine).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/encoded_size.h"
#include "platform/nv12_convert.h"

namespace pellux::host::platform {

struct I420Picture {
  std::uint8_t* y = nullptr;
  std::uint8_t* cb = nullptr;
  std::uint8_t* cr = nullptr;
  std::size_t y_pitch = 0;       // at least the width
  std::size_t chroma_pitch = 0;  // at least width / 2
  PixelSize size;                // even sides
};

// Rows [first_row, end_row) of `out` (both even). False, with `out` untouched, when the
// sizes don't fit: an empty source, an odd or zero size, a pitch below its plane's width, a
// missing plane, or a row range outside the picture.
bool bgra_to_i420_rows(const BgraPicture& source, const I420Picture& out, std::uint32_t first_row,
                       std::uint32_t end_row);

// The whole picture in `bands` bands of about equal height (at least 1; at most one per two
// rows). False as above.
bool bgra_to_i420(const BgraPicture& source, const I420Picture& out, unsigned bands);

// `count` − 1 waiting threads ("vc-convert") and the caller: run(job) calls job(0 … count − 1),
// the last band on the calling thread, and returns once every band is done. When a thread
// cannot be started, its bands run on the caller. One caller at a time.
class BandWorkers {
 public:
  explicit BandWorkers(unsigned count);
  ~BandWorkers();
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;

  unsigned count() const { return count_; }
  void run(const std::function<void(unsigned band)>& job);

 private:
  void work(unsigned band);
  unsigned count_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(unsigned)>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  unsigned running_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// As above, in workers.count() bands on the pool's threads.
bool bgra_to_i420(const BgraPicture& source, const I420Picture& out, BandWorkers& workers);

}  // namespace pellux::host::platform
