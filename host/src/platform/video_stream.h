// VideoStream: the handle of one running stream, returned by a successful stream start and
// owned by the session for as long as the stream runs.
//
// It carries what the start decided (the display, its desktop rectangle, the encoded size,
// the frame rate in use, the codec) and three operations on the StreamShared record:
// request a key frame, set the bitrate, read the counters. Destroying it stops the stream:
// it sets the stop flag, sets the audio thread's stop flag and waits for the pipeline
// thread "vc-video" to end (the audio thread "vc-audio" is not waited for; it ends at its
// next look at its flag).
//
// A pipeline may also end by itself after a fatal error; the handle then stays valid, its
// operations have no effect on anything, and the counters stop moving.
//
// Threads: the three operations may be called from any thread at once (they only touch
// atomics); destruction must not race with them. Move-only; a moved-from handle owns
// nothing and its destruction does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "msg/records.h"
#include "platform/display_geometry.h"
#include "platform/stream_shared.h"

namespace pellux::host::platform {

// What a started stream runs with.
struct StreamFacts {
  proto::DisplayInfo display;  // the chosen display as listed (name, id, isMain, refresh rate…)
  DesktopRect rect;            // its desktop rectangle from the capture table
  std::int64_t width = 0;      // encoded size, as the pipeline reported it at its start
  std::int64_t height = 0;
  std::uint32_t fps = 0;       // the requested rate clamped to 10..120
  bool h264 = false;           // false: HEVC
  bool operator==(const StreamFacts&) const = default;
};

class VideoStream {
 public:
  // Made by start_video_stream_with (stream_start.h) once the pipeline has reported its
  // start. `pipeline` is the running "vc-video" thread; `audio_stop` is the flag of the
  // audio thread (set on destruction also when no audio thread runs).
  VideoStream(StreamFacts facts, std::shared_ptr<StreamShared> shared, std::thread pipeline,
              std::shared_ptr<std::atomic<bool>> audio_stop);
  VideoStream(VideoStream&& other) noexcept = default;
  // Stops this stream first.
  VideoStream& operator=(VideoStream&& other) noexcept;
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;
  ~VideoStream();

  const StreamFacts& facts() const { return facts_; }

  void request_key_frame();
  // Stores the new target (kbps), then raises the bitrate-changed flag for the pipeline.
  void set_bitrate(std::uint64_t kbps);
  PipelineCounters counters() const;

 private:
  void stop();

  StreamFacts facts_;
  std::shared_ptr<StreamShared> shared_;  // null only in a moved-from handle
  std::thread pipeline_;
  std::shared_ptr<std::atomic<bool>> audio_stop_;
};

}  // namespace pellux::host::platform
