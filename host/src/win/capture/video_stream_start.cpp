#include "win/capture/video_stream_start.h"

#include <vector>

#include "win/display/displays.h"

namespace pellux::host::win {

std::expected<platform::VideoStream, std::string> start_video_stream(
    platform::DisplayGeometry& geometry, const platform::StreamParams& params,
    const platform::OutgoingSink& sink, const StreamOptions& options) {
  const std::vector<proto::DisplayInfo> displays = list_displays(geometry);
  return platform::start_video_stream_with(displays, *geometry.capture(), params, sink,
                                           video_pipeline_body(options.video),
                                           audio_capture_body(options.audio), options.start);
}

StreamStart stream_starter(StreamOptions options) {
  return [options = std::move(options)](std::span<const proto::DisplayInfo> displays,
                                        const platform::CaptureGeometryTable& capture,
                                        const platform::StreamParams& params,
                                        const platform::OutgoingSink& sink) {
    return platform::start_video_stream_with(displays, capture, params, sink,
                                             video_pipeline_body(options.video),
                                             audio_capture_body(options.audio), options.start);
  };
}

}  // namespace pellux::host::win
