// The process-wide budget of memory that clipboard contents from devices may take while the
// desktop converts them. Setting the PC's clipboard decodes an image in full (an 8000 x 8000
// PNG of 250 KB is 256 MB of pixels, and the desktop keeps a converted copy as well) and
// copies a text several times on its way to the clipboard, so without a shared bound a few
// sessions of one paired device could drive the host out of memory.
//
// Each clipboard frame first takes a lease of its estimated cost (clipboard_image_cost,
// clipboard_text_cost); the lease is given back when the conversion is over. Leases share
// kClipboardBudgetBytes; one above kLargeClipboardCost runs alone among the large ones, so
// large contents are converted one at a time. A frame that cannot get its lease within the
// wait is dropped (not synced), as a clipboard image that fails any other check is; one that
// could never fit is dropped at once.
//
// Thread-safety: acquire may be called from any session thread; a Lease may be released on
// any thread, once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "common/bytes.h"

namespace pellux::host::session {

// One image at the decoding limit (64,000,000 pixels of 4 bytes) with its converted copy.
inline constexpr std::uint64_t kClipboardBudgetBytes = 512'000'000;
inline constexpr std::uint64_t kLargeClipboardCost = 64'000'000;
inline constexpr std::chrono::seconds kClipboardBudgetWait{20};

// Pure. What converting `png` may hold at once: its pixels decoded to 8-bit RGBA, and the
// platform's converted copy of the same size, from the width and height of its IHDR chunk;
// the PNG's own size when it has no readable header (the decoder then refuses it).
std::uint64_t clipboard_image_cost(proto::ByteView png);
// Pure. A text of `payload_bytes` of JSON is parsed, copied into the text and converted for
// the clipboard's formats: about six copies of its size live at once.
std::uint64_t clipboard_text_cost(std::size_t payload_bytes);

class ClipboardBudget {
 public:
  explicit ClipboardBudget(std::uint64_t capacity = kClipboardBudgetBytes,
                           std::uint64_t large = kLargeClipboardCost)
      : capacity_(capacity), large_(large) {}
  ClipboardBudget(const ClipboardBudget&) = delete;
  ClipboardBudget& operator=(const ClipboardBudget&) = delete;

  // The one budget of this process.
  static ClipboardBudget& process();

  class Lease {
   public:
    Lease(Lease&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), cost_(other.cost_), large_(other.large_) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease();

   private:
    friend class ClipboardBudget;
    Lease(ClipboardBudget* budget, std::uint64_t cost, bool large)
        : budget_(budget), cost_(cost), large_(large) {}
    ClipboardBudget* budget_;
    std::uint64_t cost_;
    bool large_;
  };

  // A lease of `cost` bytes, waiting up to `wait` for room; nothing when none came, or at
  // once when `cost` exceeds the whole budget.
  std::optional<Lease> acquire(std::uint64_t cost, std::chrono::milliseconds wait);

  std::uint64_t in_use() const;

 private:
  void release(std::uint64_t cost, bool large);

  const std::uint64_t capacity_;
  const std::uint64_t large_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t used_ = 0;     // guarded by mutex_
  bool large_running_ = false;  // guarded by mutex_
};

}  // namespace pellux::host::session
