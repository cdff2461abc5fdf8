#include "platform/video_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace pellux::host::platform {
namespace {

TEST(StreamShared, StartsWithAKeyFrameRequestAndNothingElse) {
  StreamShared s(6000);
  EXPECT_EQ(s.target_bitrate_kbps(), 6000u);
  EXPECT_EQ(s.counters(), (PipelineCounters{0, 0}));
  EXPECT_FALSE(s.stop_requested());
  EXPECT_EQ(s.take_bitrate_change(), std::nullopt);
  EXPECT_TRUE(s.take_key_frame_request()) << "the first encoded frame must be a key frame";
  EXPECT_FALSE(s.take_key_frame_request()) << "a request is taken once";
}

TEST(StreamShared, FlagsAreTakenOnceStopStays) {
  StreamShared s(6000);
  s.take_key_frame_request();
  s.request_key_frame();
  s.request_key_frame();
  EXPECT_TRUE(s.take_key_frame_request());
  EXPECT_FALSE(s.take_key_frame_request()) << "two requests before a take are one key frame";

  s.request_stop();
  EXPECT_TRUE(s.stop_requested());
  EXPECT_TRUE(s.stop_requested()) << "reading the stop flag does not clear it";

  s.count_encoded();
  s.count_encoded();
  s.count_congestion_skip();
  EXPECT_EQ(s.counters(), (PipelineCounters{2, 1}));
}

TEST(StreamShared, SetBitrateStoresTheValueThenRaisesTheFlag) {
  StreamShared s(6000);
  s.set_bitrate(2500);
  EXPECT_EQ(s.target_bitrate_kbps(), 2500u);
  EXPECT_EQ(s.take_bitrate_change(), std::optional<std::uint64_t>(2500));
  EXPECT_EQ(s.take_bitrate_change(), std::nullopt);
  s.set_bitrate(4000);
  s.set_bitrate(3500);
  EXPECT_EQ(s.take_bitrate_change(), std::optional<std::uint64_t>(3500)) << "the latest value";
}

// A pipeline thread that runs until its stop flag is set.
struct Pipeline {
  std::shared_ptr<StreamShared> shared = std::make_shared<StreamShared>(5000);
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> audio_stop = std::make_shared<std::atomic<bool>>(false);

  VideoStream start(std::uint32_t id = 7) {
    StreamFacts facts;
    facts.display.id = id;
    std::thread t([s = shared, e = ended] {
      while (!s->stop_requested()) std::this_thread::yield();
      e->store(true);
    });
    return VideoStream(facts, shared, std::move(t), audio_stop);
  }
};

TEST(VideoStream, OperationsReachThePipeline) {
  Pipeline p;
  VideoStream v = p.start();
  p.shared->take_key_frame_request();
  v.request_key_frame();
  EXPECT_TRUE(p.shared->take_key_frame_request());
  v.set_bitrate(1234);
  EXPECT_EQ(p.shared->take_bitrate_change(), std::optional<std::uint64_t>(1234));
  p.shared->count_encoded();
  p.shared->count_congestion_skip();
  EXPECT_EQ(v.counters(), (PipelineCounters{1, 1}));
}

TEST(VideoStream, DestructionStopsAndWaitsForThePipeline) {
  Pipeline p;
  { VideoStream v = p.start(); }
  EXPECT_TRUE(p.ended->load()) << "destruction returned before the pipeline thread ended";
  EXPECT_TRUE(p.shared->stop_requested());
  EXPECT_TRUE(p.audio_stop->load());
}

TEST(VideoStream, MovedHandleStopsOnceAndAssignmentStopsTheOldStream) {
  Pipeline first, second;
  VideoStream a = first.start(1);
  VideoStream b = std::move(a);
  EXPECT_FALSE(first.shared->stop_requested()) << "a move must not stop the stream";
  a.request_key_frame();  // a moved-from handle does nothing
  EXPECT_EQ(a.counters(), PipelineCounters{});

  b = second.start(2);
  EXPECT_TRUE(first.ended->load()) << "assigning over a handle stops its stream";
  EXPECT_FALSE(second.shared->stop_requested());
  EXPECT_EQ(b.facts().display.id, 2u);
}

}  // namespace
}  // namespace pellux::host::platform
