// Counts the heap bytes a FrameReader asks for while it reads, through a replaced global
// operator new. Only allocations of the measuring thread inside a Measure scope are
// counted, so the rest of this test binary is unaffected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "frame/byte_source.h"
#include "frame/frame_reader.h"
#include "frame_test_util.h"

// The replaced operators pair malloc with free, which GCC cannot see through once it has
// inlined `operator delete` into callers of `operator new`.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

thread_local bool g_counting = false;
thread_local std::size_t g_allocated = 0;

void* counted_alloc(std::size_t n) {
  if (g_counting) g_allocated += n;
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace pellux::proto {
namespace {

struct Measure {
  Measure() {
    g_allocated = 0;
    g_counting = true;
  }
  ~Measure() { g_counting = false; }
  std::size_t bytes() const { return g_allocated; }
};

constexpr std::size_t kMiB = 1'048'576;

// A peer that claims a 64 MiB body and then sends `sent` bytes of it.
std::size_t bytes_allocated_reading_claim(std::size_t sent) {
  Bytes stream;
  testing::append_u32(stream, FrameReader::kDefaultMaxBody);
  append(stream, testing::pattern(sent));
  FrameReader reader(std::make_unique<MemorySource>(std::move(stream)), testing::cipher(1));
  Measure m;
  auto r = reader.read();
  EXPECT_FALSE(r.has_value());
  if (!r) {
    EXPECT_EQ(r.error().text(), "closed");
  }
  return m.bytes();
}

TEST(FrameReaderMemory, LengthPrefixAloneAllocatesAtMostOneReadBuffer) {
  EXPECT_LE(bytes_allocated_reading_claim(0), kMiB + 4096);
  EXPECT_LE(bytes_allocated_reading_claim(100), kMiB + 4096);
}

TEST(FrameReaderMemory, BodyGrowsWithWhatArrivesNotWithTheClaim) {
  // 3 MiB of a claimed 64 MiB: the growing buffer may overshoot by doubling, but stays far
  // below the claim.
  EXPECT_LE(bytes_allocated_reading_claim(3 * kMiB), 8 * kMiB);
}

}  // namespace
}  // namespace pellux::proto
