// The stream start of the Windows desktop platform (DesktopPlatform operation 4): the
// display list (which refreshes both geometry tables), then the portable start
// (platform/stream_start.h) with the Windows pipeline bodies: "vc-video" runs
// run_video_pipeline (video_pipeline.h) and, when the stream asks for audio, "vc-audio" runs
// the WASAPI loopback (win/audio/wasapi_loopback.h).
//
// Errors: "Display not found", the pipeline's start-report text ("No hardware video encoder
// found (update your graphics driver)", "DuplicateOutput: {} (…)", "MFStartup: {}", …), "The
// video encoder took too long to start" (all localised where the text is), or the system's
// text when a thread can't be created.
//
// Threads: blocks the calling session thread until the start report or its 10-s time-out.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>

#include "platform/display_list.h"
#include "platform/outgoing_sink.h"
#include "platform/stream_params.h"
#include "platform/stream_start.h"
#include "platform/video_stream.h"
#include "win/audio/wasapi_loopback.h"
#include "win/capture/video_pipeline.h"

namespace pellux::host::win {

struct StreamOptions {
  VideoPipelineOptions video;
  AudioCaptureOptions audio;
  platform::StreamStartOptions start;
};

std::expected<platform::VideoStream, std::string> start_video_stream(
    platform::DisplayGeometry& geometry, const platform::StreamParams& params,
    const platform::OutgoingSink& sink, const StreamOptions& options = {});

// The start on a listing the caller has just made (`displays` and the capture table it
// filled), as a desktop platform that lists displays itself hands it on.
using StreamStart = std::function<std::expected<platform::VideoStream, std::string>(
    std::span<const proto::DisplayInfo> displays, const platform::CaptureGeometryTable& capture,
    const platform::StreamParams& params, const platform::OutgoingSink& sink)>;
StreamStart stream_starter(StreamOptions options = {});

}  // namespace pellux::host::win
