// The fake platform is what the session tests stand on, so its stream must behave like a
// real pipeline toward the sink and the handle.
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "i18n/tr.h"
#include "support/recording_connection.h"
#include "support/synthetic_video.h"

namespace pellux::host::test_support {
namespace {

using platform::RecordedAdapter;

class FakeStream : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.set_adapters({RecordedAdapter{{{true, {0, 0, 2560, 1440}, 60}}}});
    FakeStreamScript script;
    script.frames_per_second = 500;  // a fast source, so the tests run quickly
    fake_.set_stream_script(script);
    // The requested maximum is larger than the display, so any smaller size in the results doesn't
    // come from the request.
    params_.max_width = 3840;
    params_.max_height = 2160;
    params_.fps = 60;
    params_.bitrate_kbps = 6000;
    params_.h264 = true;
  }

  std::vector<SyntheticFrame> video_frames() const {
    std::vector<SyntheticFrame> out;
    for (const RecordedFrame& f : connection_.frames()) {
      EXPECT_EQ(f.kind, proto::MessageKind::Video);
      // EXPECT is used because the fatal ASSERT macros need a function that returns void. A
      // payload that can't be decoded is reported and left out, so the result may be shorter than
      // the recording.
      auto frame = read_synthetic_frame(f.payload);
      EXPECT_TRUE(frame) << "not a frame of the fake pipeline";
      if (frame) out.push_back(*frame);
    }
    return out;
  }

  FakePlatform fake_;
  platform::StreamParams params_;
  RecordingConnection connection_;
};

TEST_F(FakeStream, SendsVideoFramesUntilTheHandleIsDropped) {
  {
    // The handle lives only in this inner block. Its destructor stops the pipeline, and the checks
    // after the block rely on that.
    auto stream = fake_.start_video_stream(params_, connection_.sender());
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(stream->facts().width, 1920) << "the display's size within the H.264 maximum";
    EXPECT_EQ(stream->facts().height, 1200);
    ASSERT_TRUE(connection_.wait_for_frames(5));
  }
  EXPECT_EQ(fake_.running_pipelines(), 0u) << "dropping the handle waits for the pipeline";
  // Read after the handle is gone, when the count can no longer rise; comparing it with the
  // recording reveals a late frame.
  const std::uint64_t sent = fake_.frames_sent();
  connection_.finish();

  const auto frames = video_frames();
  ASSERT_EQ(frames.size(), sent) << "a frame was sent after the handle was dropped";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].sequence, i);
    EXPECT_TRUE(frames[i].h264);
    EXPECT_EQ(frames[i].width, 1920);
    EXPECT_EQ(frames[i].height, 1200);
    // No key frame was requested, so only the first frame may be one.
    EXPECT_EQ(frames[i].key_frame, i == 0) << "frame " << i;
  }
  EXPECT_EQ(fake_.stream_requests(), std::vector{params_});
}

TEST_F(FakeStream, FollowsKeyFrameAndBitrateRequests) {
  // Declared outside the block because the values are compared after the handle has been dropped.
  std::uint64_t before = 0, encoded = 0;
  {
    auto stream = fake_.start_video_stream(params_, connection_.sender());
    ASSERT_TRUE(stream) << stream.error();
    // Two frames have to be out first, so that the requests reach a running stream and the opening
    // key frame is already behind it.
    ASSERT_TRUE(fake_.wait_for_frames_sent(2));
    stream->set_bitrate(2500);
    stream->request_key_frame();
    // Counted after the request. Waiting for two more frames leaves room for one that was already
    // being made when the request came in.
    before = fake_.frames_sent();
    ASSERT_TRUE(fake_.wait_for_frames_sent(before + 2));
    encoded = stream->counters().frames_encoded;
  }
  connection_.finish();

  EXPECT_EQ(fake_.applied_bitrates(), std::vector<std::uint64_t>{2500});
  const auto frames = video_frames();
  ASSERT_GE(frames.size(), before + 1);
  // Frames may still go out between reading the counter and dropping the handle, so the recording
  // can hold more than the counter said, but not fewer.
  EXPECT_GE(frames.size(), encoded);
  // The first frame is skipped: it is a key frame anyway and would prove nothing about the
  // request.
  EXPECT_TRUE(std::any_of(frames.begin() + 1, frames.end(),
                          [](const SyntheticFrame& f) { return f.key_frame; }))
      << "no key frame after the request";
}

TEST_F(FakeStream, EndsByItselfWhenTheConnectionClosesAndTheHandleStaysUsable) {
  auto stream = fake_.start_video_stream(params_, connection_.sender());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(connection_.wait_for_frames(1));
  // From here on writes fail, and the pipeline has to notice this and end while the handle is
  // still held.
  connection_.fail_writes();
  ASSERT_TRUE(fake_.wait_for_no_running_pipelines());
  // Requests to an ended pipeline must do no harm, and two reads of the counters must agree
  // because nothing is counting any more.
  stream->request_key_frame();
  stream->set_bitrate(1000);
  const auto counters = stream->counters();
  EXPECT_EQ(stream->counters(), counters);
}

TEST_F(FakeStream, ScriptedFailuresComeBackAsTheStartsErrors) {
  FakeStreamScript failing;
  failing.start_error = "No hardware video encoder found (update your graphics driver)";
  fake_.set_stream_script(failing);
  auto failed = fake_.start_video_stream(params_, connection_.sender());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), *failing.start_error);

  FakeStreamScript silent;
  silent.report_start = false;
  // With no start report and a timeout of zero, the start gives up at once instead of slowing the
  // test down.
  silent.start_timeout = std::chrono::milliseconds(0);
  fake_.set_stream_script(silent);
  auto timed_out = fake_.start_video_stream(params_, connection_.sender());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), i18n::tr(msg::kEncoderStartTimeout));

  // The silent script is still set, so getting the display error instead of the timeout shows that
  // the display is looked up first.
  fake_.set_adapters({});
  auto none = fake_.start_video_stream(params_, connection_.sender());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), i18n::tr(msg::kDisplayNotFound));
}

TEST(FakePlatform, ConsentDialogStaysOpenWhileHeld) {
  FakePlatform fake;
  fake.set_consent_answer(platform::consent::SomeoneElsesDevice{600});
  // Must be set before the thread starts, or the dialog could answer before the test sees it open.
  fake.hold_consent(true);
  std::optional<platform::ConsentAnswer> answer;
  std::thread dialog([&] { answer = fake.pairing_consent("iPad", "123456", 600); });
  ASSERT_TRUE(fake.wait_for_consent_requests(1));
  EXPECT_EQ(fake.consent_requests(), (std::vector<ConsentRequest>{{"iPad", "123456", 600}}));
  fake.hold_consent(false);
  // answer is written by the dialog thread, so it may be read only after the join.
  dialog.join();
  EXPECT_EQ(answer, (platform::ConsentAnswer{platform::consent::SomeoneElsesDevice{600}}));
}

TEST(FakePlatform, ClipboardChangesMoveTheSequenceAndTextHidesTheImage) {
  FakePlatform fake;
  // The sequence is compared relative to its starting value, so the test doesn't depend on where
  // the count begins.
  const std::uint32_t start = fake.clipboard_sequence();
  fake.user_copies_image({0x89, 'P', 'N', 'G'});
  EXPECT_EQ(fake.read_clipboard_image(), (proto::Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(fake.write_clipboard_text("hello"), 0u);
  EXPECT_EQ(fake.read_clipboard_text(), "hello");
  EXPECT_EQ(fake.read_clipboard_image(), std::nullopt) << "a write replaces the whole clipboard";
  // The user's copy and the text write each move the sequence by one; the reads in between don't.
  EXPECT_EQ(fake.clipboard_sequence(), start + 2);
}

TEST(FakePlatform, CursorShapeIsHandedOutOncePerSlot) {
  FakePlatform fake;
  fake.set_adapters({RecordedAdapter{{{true, {0, 0, 1920, 1080}, 60}}}});
  const auto displays = fake.list_displays();
  fake.set_cursor(FakeCursor{0.5, 0.25, true, FakeCursorShape{42, {{1, 2, 3}, 32, 32, 4, 4}}});
  // The slot remembers which shape was handed out, so the same slot must be passed to both calls.
  platform::CursorSlot slot;
  auto first = fake.cursor_state(displays[0], slot);
  auto second = fake.cursor_state(displays[0], slot);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->shape);
  // Without a shape the sample still carries the position, since that may change while the shape
  // stays the same.
  EXPECT_FALSE(second->shape);
  EXPECT_EQ(second->x, 0.5);

  proto::DisplayInfo unknown;
  unknown.id = 999;
  // A display that isn't in the list yields no sample at all, not one marked invisible.
  EXPECT_EQ(fake.cursor_state(unknown, slot), std::nullopt);
}

}  // namespace
}  // namespace pellux::host::test_support
