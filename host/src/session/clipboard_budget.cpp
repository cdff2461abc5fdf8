/*
 * Estimates the memory a clipboard conversion will hold and makes callers wait for a share of a
 * fixed total. acquire books the cost under the mutex and returns a Lease, whose destructor gives
 * the same cost back through release and wakes the waiters.
 */
#include "session/clipboard_budget.h"

#include <algorithm>

namespace pellux::host::session {
namespace {

// The PNG signature, then the IHDR chunk: length (4), "IHDR", width (4), height (4).
constexpr std::size_t kIhdrEnd = 8 + 4 + 4 + 8;

std::uint32_t be32(proto::ByteView b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

}  // namespace

std::uint64_t clipboard_image_cost(proto::ByteView png) {
  // The size test must come first: it keeps the type read and both be32 calls, the last ending at
  // byte 24, inside the buffer.
  if (png.size() < kIhdrEnd || proto::as_text(png.subspan(12, 4)) != "IHDR") return png.size();
  const std::uint64_t pixels = std::uint64_t{be32(png, 16)} * be32(png, 20);
  return std::max<std::uint64_t>(png.size(), pixels * 4 * 2);
}

std::uint64_t clipboard_text_cost(std::size_t payload_bytes) {
  return std::uint64_t{payload_bytes} * 6;
}

ClipboardBudget& ClipboardBudget::process() {
  static ClipboardBudget* const budget = new ClipboardBudget();  // lives as long as the process
  return *budget;
}

ClipboardBudget::Lease::~Lease() {
  // A moved-from lease has a null budget, so the cost is returned once.
  if (budget_ != nullptr) budget_->release(cost_, large_);
}

std::optional<ClipboardBudget::Lease> ClipboardBudget::acquire(std::uint64_t cost,
                                                               std::chrono::milliseconds wait) {
  if (cost > capacity_) return std::nullopt;
  const bool large = cost > large_;
  std::unique_lock lock(mutex_);
  // The mutex is held again when the wait ends, so no other thread can take the room before it is
  // booked.
  const bool room = freed_.wait_for(lock, wait, [&] {
    return used_ + cost <= capacity_ && !(large && large_running_);
  });
  if (!room) return std::nullopt;
  used_ += cost;
  if (large) large_running_ = true;
  return Lease(this, cost, large);
}

std::uint64_t ClipboardBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void ClipboardBudget::release(std::uint64_t cost, bool large) {
  {
    std::lock_guard lock(mutex_);
    used_ -= cost;
    if (large) large_running_ = false;
  }
  // Waiters need different amounts, so waking just one might pick one that still does not fit.
  freed_.notify_all();
}

}  // namespace pellux::host::session
