// The start of a video stream, the part that is the same on every OS: choose the display,
// find its output in the capture table, clamp the parameters, start the pipeline thread
// "vc-video", wait for its start report, start the audio thread "vc-audio" when asked, and
// build the VideoStream. A backend's start_video_stream lists its displays (which refreshes
// the tables) and calls start_video_stream_with with its own pipeline bodies.
//
// Threads: start_video_stream_with runs on the calling session thread and blocks until the
// report arrives or the time-out passes. The bodies run on their own threads and get
// everything they use by value, because a pipeline that missed its time-out outlives the
// start, and the audio thread outlives the stream.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "msg/records.h"
#include "platform/display_geometry.h"
#include "platform/outgoing_sink.h"
#include "platform/stream_params.h"
#include "platform/stream_shared.h"
#include "platform/video_stream.h"

namespace pellux::host::platform {

inline constexpr std::chrono::milliseconds kStartReportTimeout = std::chrono::seconds(10);

// The encoded size a pipeline reports when its set-up has succeeded.
struct EncodedSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const EncodedSize&) const = default;
};

using StartOutcome = std::expected<EncodedSize, std::string>;

namespace detail {
struct StartChannel;
}

class StartReport;
class StartReportWait;
// A new one-shot channel: the pipeline's half and the start's half.
std::pair<StartReport, StartReportWait> make_start_report();

// The sending half of the one-shot start report, held by the pipeline. Only the first
// report counts. Destroying it unsent (a pipeline that ended during its set-up without
// saying why) wakes the waiting start at once; the start then answers as on a time-out.
// Move-only; any thread.
class StartReport {
 public:
  StartReport(StartReport&& other) noexcept = default;
  StartReport& operator=(StartReport&& other) noexcept;
  StartReport(const StartReport&) = delete;
  StartReport& operator=(const StartReport&) = delete;
  ~StartReport();

  void succeeded(EncodedSize size);
  // The error text goes back to the session unchanged.
  void failed(std::string error);

 private:
  friend std::pair<StartReport, StartReportWait> make_start_report();
  explicit StartReport(std::shared_ptr<detail::StartChannel> channel);
  void abandon();
  std::shared_ptr<detail::StartChannel> channel_;
};

// The receiving half, held by the start.
class StartReportWait {
 public:
  // The report, or nothing when none came within `timeout` or the sender was destroyed
  // unsent.
  std::optional<StartOutcome> wait(std::chrono::milliseconds timeout);

 private:
  friend std::pair<StartReport, StartReportWait> make_start_report();
  explicit StartReportWait(std::shared_ptr<detail::StartChannel> channel);
  std::shared_ptr<detail::StartChannel> channel_;
};

// Everything the pipeline thread gets.
struct VideoPipelineInputs {
  CaptureGeometry display;     // adapter, output and desktop rectangle of the chosen display
  std::int64_t max_width = 0;  // already clamped for H.264
  std::int64_t max_height = 0;
  std::uint32_t fps = 0;       // already clamped to 10..120
  std::uint64_t bitrate_kbps = 0;
  bool h264 = false;
  StartReport report;
  OutgoingSink sink;
  std::shared_ptr<StreamShared> shared;
};

// Runs on "vc-video" (the thread is named before the call). It sends exactly one start
// report; after a failed report it returns. It runs until the stop flag, the sink's closed
// flag or a fatal error ends it.
using VideoPipelineBody = std::function<void(VideoPipelineInputs inputs)>;
// Runs on "vc-audio" until `stop` is set or the sink is closed.
using AudioPipelineBody =
    std::function<void(OutgoingSink sink, std::shared_ptr<std::atomic<bool>> stop)>;

struct StreamStartOptions {
  std::chrono::milliseconds report_timeout = kStartReportTimeout;
};

// The start of a stream on `displays` (the listing just made) and `capture` (the table that
// listing filled).
// Errors: "Display not found" (localised) when the list is empty or the chosen id is
// missing from the capture table; the pipeline's own error text when its report is one;
// "The video encoder took too long to start" (localised) when no report came within the
// time-out; the system's text when a thread can't be created.
// After a time-out no handle exists; the late pipeline's stop flag is set, so it ends at
// its next look at the flag rather than streaming to a client that was told the start
// failed. `audio` runs only when params.audio is set.
std::expected<VideoStream, std::string> start_video_stream_with(
    std::span<const proto::DisplayInfo> displays, const CaptureGeometryTable& capture,
    const StreamParams& params, const OutgoingSink& sink, VideoPipelineBody video,
    AudioPipelineBody audio, const StreamStartOptions& options = {});

}  // namespace pellux::host::platform
