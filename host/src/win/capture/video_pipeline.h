// The video pipeline of one stream on Windows: the body of the thread "vc-video"
// (docs/windows-media.md walks through it).
//
// Set-up, in order: COM (multithreaded) and Media Foundation; the factory, adapter and
// output; the D3D11 device with multithread protection; DuplicateOutput and its size D; the
// encoded size E; the copy texture, the video processor and the ring of three NV12 textures;
// the encoder (win/encode/stream_encoder.h); the log line "video WxH -> WxH @F Codec"; the start
// report with E. A set-up failure is the report's error and ends the thread.
//
// Fallback: when DuplicateOutput fails because duplication is unavailable in this session
// (duplication_unavailable: Wine, a Remote Desktop session, a virtual machine's basic display
// driver), the display is captured with GDI instead (gdi_capture.h), logged once as "video:
// desktop duplication unavailable ({}); capturing with GDI", with D the display's rectangle
// from the capture table and the BGRA image converted to NV12 on the processor
// (platform/nv12_convert.h). Every other DuplicateOutput failure is the localised
// "DuplicateOutput: {} (make sure Pellux Remote isn’t running inside a Remote Desktop (RDP)
// session)". Where duplication works, the fallback never runs.
//
// The loop is the portable pacing (platform/capture_pacing.h) with the encoder flow and stall
// guard, the 5-second statistics line and the capture recovery (a lost duplication is
// re-created every 200 ms and taken only at the start size). Encoder and conversion failures
// end a running stream: "video pipeline stopped: {}" in the log and the status
// "capture_stopped" to the client.
//
// Threads: runs on "vc-video" and owns everything it creates; it shares only StreamShared and
// its copy of the outgoing sink.
#pragma once

#include <functional>
#include <string_view>

#include "platform/stream_start.h"
#include "win/encode/picture_encoder.h"

namespace pellux::host::win {

struct VideoPipelineOptions {
  // Receives the pipeline's log lines; empty: the host log.
  std::function<void(std::string_view)> log;
  // Opens the stream's encoder; empty: the Media Foundation walk, then OpenH264
  // (win/encode/stream_encoder.h). Tests give a recording encoder here to see exactly what
  // the pipeline hands over.
  EncoderFactory open_encoder;
};

// The pipeline on the calling thread (which the caller has named "vc-video").
void run_video_pipeline(platform::VideoPipelineInputs inputs, const VideoPipelineOptions& options);

// The body that platform::start_video_stream_with runs on the "vc-video" thread it starts.
platform::VideoPipelineBody video_pipeline_body(VideoPipelineOptions options = {});

}  // namespace pellux::host::win
