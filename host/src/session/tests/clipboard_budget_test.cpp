/*
 * Checks how clipboard contents are priced in bytes and how a shared budget admits them.
 * Hand-built PNG headers feed the cost functions, and the budget tests then pass plain numbers to
 * acquire, which takes a cost and a longest wait. A granted lease holds its cost until it is reset
 * or destroyed, so the lifetimes of the leases decide each expected total.
 */
#include "session/clipboard_budget.h"

#include <gtest/gtest.h>

#include <thread>

namespace pellux::host::session {
namespace {

using namespace std::chrono_literals;

// The signature and the IHDR chunk of a PNG of `width` x `height` (the rest is not read).
proto::Bytes png_header(std::uint32_t width, std::uint32_t height) {
  proto::Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, height}) {
    // Most significant byte first, as PNG stores its numbers: 8000 is 0x1F40 and becomes 00 00 1F
    // 40.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  b.insert(b.end(), {8, 6, 0, 0, 0});
  return b;
}

TEST(ClipboardCost, ImagesCostTheirDecodedPixelsTwiceAndTextSixTimesItsSize) {
  // 8000 x 8000 pixels of 4 bytes are 256,000,000 bytes, and twice that is the cost.
  EXPECT_EQ(clipboard_image_cost(png_header(8000, 8000)), 512'000'000u);
  EXPECT_EQ(clipboard_image_cost(png_header(1, 1)), png_header(1, 1).size()) << "at least its own size";
  EXPECT_EQ(clipboard_image_cost(png_header(100000, 100000)), 80'000'000'000u)
      << "a header that claims a huge image is priced as such, and refused";
  proto::Bytes no_header = png_header(10, 10);
  no_header[12] = 'X';
  EXPECT_EQ(clipboard_image_cost(no_header), no_header.size());
  EXPECT_EQ(clipboard_image_cost(proto::Bytes(5, 0x89)), 5u);
  EXPECT_EQ(clipboard_text_cost(60'000'000), 360'000'000u);
}

TEST(ClipboardBudget, SmallContentsShareItAndLargeOnesRunOneAtATime) {
  ClipboardBudget budget(1000, 100);
  auto small_a = budget.acquire(100, 0ms);
  auto small_b = budget.acquire(100, 0ms);
  ASSERT_TRUE(small_a && small_b) << "up to the large size, leases run side by side";
  auto large = budget.acquire(500, 0ms);
  ASSERT_TRUE(large.has_value());
  EXPECT_FALSE(budget.acquire(101, 0ms).has_value()) << "a second large one waits";
  // This lease is a temporary that ends with the statement, so the total checked below is 100 +
  // 100 + 500.
  EXPECT_TRUE(budget.acquire(50, 0ms).has_value()) << "a small one still fits beside it";
  EXPECT_FALSE(budget.acquire(400, 0ms).has_value()) << "nor may the total pass the budget";
  EXPECT_EQ(budget.in_use(), 700u);
  large.reset();
  EXPECT_TRUE(budget.acquire(101, 0ms).has_value());
  EXPECT_FALSE(budget.acquire(1001, 1h).has_value()) << "what can never fit is refused at once";
  small_a.reset();
  small_b.reset();
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(ClipboardBudget, AWaitingConversionStartsWhenTheOneBeforeItEnds) {
  ClipboardBudget budget(1000, 100);
  std::optional<ClipboardBudget::Lease> first = budget.acquire(600, 0ms);
  ASSERT_TRUE(first.has_value());
  bool got = false;
  // 600 is over the 400 left, so the thread has to wait; the hour only bounds a wake-up that never
  // comes.
  std::thread second([&] { got = budget.acquire(600, 1h).has_value(); });
  while (budget.in_use() != 600) std::this_thread::yield();
  first.reset();  // wakes the waiting one
  second.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(budget.in_use(), 0u) << "its lease ended with its thread's scope";
}

}  // namespace
}  // namespace pellux::host::session
