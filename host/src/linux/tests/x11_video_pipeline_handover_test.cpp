// The hand-over between "vc-video" and "vc-encode": jobs in order and once each, never more
// unfinished than the ring allows, and a close that frees both threads.
#include "linux/x11_video_pipeline_handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/capture_pacing.h"

namespace pellux::host::linux_x11 {
namespace {

using namespace std::chrono_literals;

EncodeJob job(std::uint64_t sequence) {
  return {sequence, static_cast<std::uint32_t>(sequence % kPictureRing), false};
}

// A job waiting and one being encoded fill a hand-over of two; the slot is free again only
// once the encoder says it is done with it, not when it takes the job.
TEST(FrameHandover, HoldsNoMoreUnfinishedJobsThanItsCapacity) {
  FrameHandover handover(2);
  EXPECT_TRUE(handover.offer(job(1)));
  EXPECT_TRUE(handover.offer(job(2)));
  EXPECT_FALSE(handover.has_room());
  EXPECT_FALSE(handover.offer(job(3)));

  ASSERT_EQ(handover.next(), job(1));
  EXPECT_FALSE(handover.offer(job(3))) << "job 1 is still being encoded";
  handover.finish({1, platform::MediaClock::now(), 1});
  EXPECT_TRUE(handover.offer(job(3)));

  ASSERT_EQ(handover.next(), job(2));
  ASSERT_EQ(handover.next(), job(3));
  const std::vector<FinishedJob> finished = handover.take_finished();
  ASSERT_EQ(finished.size(), 1U);
  EXPECT_EQ(finished[0].sequence, 1U);
  EXPECT_TRUE(handover.take_finished().empty()) << "a finished job is reported once";
}

// Both threads at full speed, the encoder slower now and then, as when a busy picture takes
// longer to encode than the next one takes to capture: every job reaches the encoder once
// and in order, every finish comes back once and in order, and the slot the producer writes
// next is never one the encoder holds.
TEST(FrameHandover, UnderLoadEveryJobArrivesOnceAndInOrder) {
  constexpr std::uint64_t kJobs = 20000;
  FrameHandover handover(platform::kMaxInFlight);
  std::atomic<std::uint32_t> encoder_holds{kPictureRing};  // the picture in the encoder
  std::atomic<int> slot_clashes{0};
  std::vector<std::uint64_t> encoded;
  encoded.reserve(kJobs);

  std::thread encoder([&] {
    std::uint32_t spin = 0;
    while (const std::optional<EncodeJob> next = handover.next()) {
      encoder_holds.store(next->slot);
      encoded.push_back(next->sequence);
      if (++spin % 7 == 0) std::this_thread::sleep_for(20us);
      encoder_holds.store(kPictureRing);
      handover.finish({next->sequence, platform::MediaClock::now(), 1});
    }
  });

  std::vector<std::uint64_t> finished;
  std::uint64_t offered = 0;
  while (finished.size() < kJobs) {
    for (const FinishedJob& done : handover.take_finished()) finished.push_back(done.sequence);
    if (offered < kJobs && handover.has_room()) {
      const EncodeJob next = job(offered + 1);
      // What "vc-video" would convert into now: never the slot being encoded.
      if (encoder_holds.load() == next.slot) ++slot_clashes;
      ASSERT_TRUE(handover.offer(next));
      ++offered;
    } else {
      handover.wait_finished(1ms);
    }
  }
  handover.close();
  encoder.join();

  ASSERT_EQ(encoded.size(), kJobs);
  ASSERT_EQ(finished.size(), kJobs);
  for (std::uint64_t i = 0; i < kJobs; ++i) {
    ASSERT_EQ(encoded[i], i + 1) << "encoded out of order or twice at " << i;
    ASSERT_EQ(finished[i], i + 1) << "finished out of order or twice at " << i;
  }
  EXPECT_EQ(slot_clashes.load(), 0);
}

// Closing wakes an encoder that waits for work and refuses further jobs; a failure closes
// too and stays visible to "vc-video".
TEST(FrameHandover, CloseAndFailureEndBothSides) {
  FrameHandover handover(2);
  std::optional<EncodeJob> got = job(9);
  std::thread encoder([&] { got = handover.next(); });
  std::this_thread::sleep_for(20ms);
  handover.close();
  encoder.join();
  EXPECT_FALSE(got.has_value());
  EXPECT_FALSE(handover.offer(job(1)));
  EXPECT_FALSE(handover.has_room());
  EXPECT_FALSE(handover.failed());

  FrameHandover failing(2);
  ASSERT_TRUE(failing.offer(job(1)));
  failing.fail();
  EXPECT_TRUE(failing.failed());
  EXPECT_FALSE(failing.next().has_value()) << "no job goes to an encoder that failed";
}

// The wait for the end of a frame interval ends early when the encoder finishes a picture,
// so that its output is counted at once; with nothing finishing it lasts to the deadline.
// (The deadlines are far from what the test waits, so that a loaded machine cannot turn it.)
TEST(FrameHandover, TheWaitUntilADeadlineEndsWithTheFinishedPicture) {
  FrameHandover handover(2);
  ASSERT_TRUE(handover.offer(job(1)));
  std::thread encoder([&] {
    const std::optional<EncodeJob> next = handover.next();
    std::this_thread::sleep_for(20ms);
    handover.finish({next->sequence, platform::MediaClock::now(), 1});
  });
  const platform::MediaTime far = platform::MediaClock::now() + 60s;
  handover.wait_finished_until(far);
  EXPECT_LT(platform::MediaClock::now(), far);
  const std::vector<FinishedJob> finished = handover.take_finished();
  ASSERT_EQ(finished.size(), 1U) << "woke without the finished picture";
  EXPECT_EQ(finished[0].sequence, 1U);
  encoder.join();

  const platform::MediaTime deadline = platform::MediaClock::now() + 30ms;
  handover.wait_finished_until(deadline);
  EXPECT_GE(platform::MediaClock::now(), deadline) << "woke before the deadline with nothing finished";
}

}  // namespace
}  // namespace pellux::host::linux_x11
