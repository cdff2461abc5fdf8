/*
 * Checks how a stream is started: a display is chosen, its capture geometry looked up, the
 * parameters clamped, and a pipeline body run on its own thread while the caller waits for its
 * report. The bodies used here record their inputs in a shared Seen and then report success,
 * report an error, stay silent or return at once. The start ends with a report, with a time-out or
 * when the report is destroyed unsent. Destroying the returned stream requests the stop that a
 * streaming body waits for.
 */
#include "platform/stream_start.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_name.h"
#include "i18n/tr.h"
#include "platform/display_list.h"
#include "support/recording_connection.h"

namespace pellux::host::platform {
namespace {

using namespace std::chrono_literals;

// What a pipeline body saw, filled on its thread.
struct Seen {
  // Guards the plain fields, which pipeline threads write and the tests read; the promises
  // synchronise by themselves.
  std::mutex mutex;
  std::optional<CaptureGeometry> display;
  std::optional<ClampedStream> clamped;
  std::uint64_t bitrate = 0;
  bool h264 = false;
  std::string thread_name;
  std::string audio_thread_name;
  std::promise<void> video_ended;
  std::promise<std::shared_ptr<std::atomic<bool>>> audio_started;
};

// Adapter 0: an output that is not attached, then one right of the main display (id 1);
// adapter 1: the main display (id 256).
class StreamStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ids follow from the positions: adapter 0, output 1 gives 1, and adapter 1, output 0
    // gives 256.
    listing_ = build_display_listing(std::vector<RecordedAdapter>{
        {{{false, {0, 0, 800, 600}, 60}, {true, {2560, 0, 4480, 1080}, 60}}},
        {{{true, {0, 0, 2560, 1440}, 144}}}});
    capture_.replace(listing_.capture);
    params_.max_width = 3840;
    params_.max_height = 2160;
    params_.fps = 240;
    params_.bitrate_kbps = 7000;
    params_.h264 = true;
  }

  // A body that reports `outcome` and then streams until stopped.
  VideoPipelineBody reporting(StartOutcome outcome) {
    // Captures the shared pointer and not the fixture, so the record lives as long as the body
    // that writes to it, even after a test has put a new Seen in seen_.
    return [seen = seen_, outcome](VideoPipelineInputs in) {
      {
        std::lock_guard lock(seen->mutex);
        seen->display = in.display;
        seen->clamped = ClampedStream{in.max_width, in.max_height, in.fps};
        seen->bitrate = in.bitrate_kbps;
        seen->h264 = in.h264;
        seen->thread_name = proto::current_thread_name();
      }
      // The record is complete and the mutex released before the report goes out, so a test can
      // read the fields as soon as start has returned.
      if (outcome) {
        in.report.succeeded(*outcome);
        while (!in.shared->stop_requested()) std::this_thread::yield();
      } else {
        in.report.failed(outcome.error());
      }
      // Reached after success and after failure alike, as the last step of the body.
      seen->video_ended.set_value();
    };
  }

  AudioPipelineBody audio() {
    return [seen = seen_](OutgoingSink, std::shared_ptr<std::atomic<bool>> stop) {
      {
        std::lock_guard lock(seen->mutex);
        seen->audio_thread_name = proto::current_thread_name();
      }
      // Hands out the flag itself, so that a test can still read it when the stream is gone. This
      // body returns at once without watching it.
      seen->audio_started.set_value(stop);
    };
  }

  std::expected<VideoStream, std::string> start(VideoPipelineBody video,
                                                StreamStartOptions options = {}) {
    return start_video_stream_with(listing_.displays, capture_, params_, connection_.sender(),
                                   std::move(video), audio(), options);
  }

  DisplayListing listing_;
  CaptureGeometryTable capture_;
  StreamParams params_;
  test_support::RecordingConnection connection_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

TEST_F(StreamStart, RunsThePipelineOnTheChosenDisplayWithClampedParameters) {
  params_.display_id = 999;  // not listed: the main display
  auto stream = start(reporting(EncodedSize{1920, 1080}));
  ASSERT_TRUE(stream) << stream.error();

  const StreamFacts& f = stream->facts();
  // The output that is not attached is left out of the listing, so display 1 has index 0 and the
  // main display index 1.
  EXPECT_EQ(f.display, listing_.displays[1]);
  EXPECT_EQ(f.rect, (DesktopRect{0, 0, 2560, 1440}));
  // The size in the facts is the one the encoder reported, not the limit of 1920 × 1200 that the
  // pipeline was given.
  EXPECT_EQ(f.width, 1920);
  EXPECT_EQ(f.height, 1080);
  EXPECT_EQ(f.fps, 120u);
  EXPECT_TRUE(f.h264);

  std::lock_guard lock(seen_->mutex);
  // The last two numbers are adapter and output: the main display is output 0 of adapter 1.
  EXPECT_EQ(seen_->display, (CaptureGeometry{{0, 0, 2560, 1440}, 1, 0}));
  EXPECT_EQ(seen_->clamped, (ClampedStream{1920, 1200, 120}));
  EXPECT_EQ(seen_->bitrate, 7000u);
  EXPECT_TRUE(seen_->h264);
  EXPECT_EQ(seen_->thread_name, "vc-video");
}

TEST_F(StreamStart, RequestedDisplayIsUsedWhenListed) {
  params_.display_id = 1;
  params_.h264 = false;
  auto stream = start(reporting(EncodedSize{1920, 1080}));
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_EQ(stream->facts().display.id, 1u);
  std::lock_guard lock(seen_->mutex);
  EXPECT_EQ(seen_->display, (CaptureGeometry{{2560, 0, 4480, 1080}, 0, 1}));
  EXPECT_EQ(seen_->clamped, (ClampedStream{3840, 2160, 120})) << "HEVC keeps the maximum";
}

TEST_F(StreamStart, DisplayNotFoundWithoutDisplaysOrWithoutACaptureEntry) {
  bool ran = false;
  // Both refusals must come before the body is run, so this flag stays false.
  VideoPipelineBody body = [&ran](VideoPipelineInputs) { ran = true; };
  const std::string not_found = i18n::tr(msg::kDisplayNotFound);

  auto none = start_video_stream_with({}, capture_, params_, connection_.sender(), body, audio());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), not_found);

  // The main display vanished from the table between the listing and the look-up.
  capture_.replace({listing_.capture[0]});
  // Only the geometry of display 1 is left. The main display is still chosen from the listing and
  // then fails the look-up.
  auto vanished = start(body);
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error(), not_found);
  EXPECT_FALSE(ran);
}

TEST_F(StreamStart, PipelineErrorIsReturnedUnchangedAndItsThreadHasEnded) {
  auto stream = start(reporting(std::unexpected(std::string("MFTEnumEx: Class not registered"))));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "MFTEnumEx: Class not registered");
  // A wait of zero is enough only if start has seen the failed pipeline's thread to its end before
  // returning.
  EXPECT_EQ(seen_->video_ended.get_future().wait_for(0s), std::future_status::ready);
}

TEST_F(StreamStart, NoReportInTimeIsATimeOutAndTheLatePipelineIsStopped) {
  // Shared with the body, which may still be running when start has given up.
  auto stopped = std::make_shared<std::promise<void>>();
  VideoPipelineBody silent = [stopped](VideoPipelineInputs in) {
    while (!in.shared->stop_requested()) std::this_thread::yield();
    // The late report must neither block nor throw, or the promise after it would never be set.
    in.report.succeeded({1920, 1080});  // too late: nobody waits any more
    stopped->set_value();
  };
  auto stream = start(silent, {0ms});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), i18n::tr(msg::kEncoderStartTimeout));
  EXPECT_EQ(stopped->get_future().wait_for(30s), std::future_status::ready);
}

// The body returns at once and its inputs are destroyed with the report inside. The caller sees
// the same error as after a real time-out.
TEST_F(StreamStart, PipelineEndingWithoutAReportDoesNotWaitOutTheTimeOut) {
  // With an hour to wait, only the destroyed report can end the wait.
  auto stream = start([](VideoPipelineInputs) {}, {std::chrono::hours(1)});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), i18n::tr(msg::kEncoderStartTimeout));
}

TEST_F(StreamStart, AudioThreadRunsOnlyWhenAskedAndIsStoppedWithTheStream) {
  {
    auto stream = start(reporting(EncodedSize{1920, 1080}));
    ASSERT_TRUE(stream);
  }
  // The stream has already been destroyed here, so an unset promise means that the audio body
  // never ran.
  EXPECT_EQ(seen_->audio_started.get_future().wait_for(0s), std::future_status::timeout);

  // A promise can be set once and gives out its future once, and the first run has used both
  // promises, so the second stream needs a new record.
  seen_ = std::make_shared<Seen>();
  params_.audio = true;
  std::shared_ptr<std::atomic<bool>> stop;
  {
    auto stream = start(reporting(EncodedSize{1920, 1080}));
    ASSERT_TRUE(stream);
    auto audio_started = seen_->audio_started.get_future();
    // Audio runs on a thread of its own, so its body may not have started yet when start returns.
    // The 30 s are only an upper limit.
    ASSERT_EQ(audio_started.wait_for(30s), std::future_status::ready);
    stop = audio_started.get();
    EXPECT_FALSE(stop->load());
    std::lock_guard lock(seen_->mutex);
    EXPECT_EQ(seen_->audio_thread_name, "vc-audio");
  }
  EXPECT_TRUE(stop->load()) << "stopping the stream sets the audio thread's flag";
}

TEST(StartReport, OnlyTheFirstReportCounts) {
  auto [report, wait] = make_start_report();
  report.failed("first");
  report.succeeded({1, 1});
  // The outer layer tells whether a report came in time, the inner one whether it was a success or
  // an error. With the report already made, a wait of 0 ms finds it.
  auto outcome = wait.wait(0ms);
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), "first");
}

}  // namespace
}  // namespace pellux::host::platform
