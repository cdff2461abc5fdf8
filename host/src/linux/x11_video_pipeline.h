// The video pipeline of one stream on an X11 desktop: the body of the thread "vc-video".
//
// It joins the pieces of the Linux backend the way the desktop-duplication pipeline joins
// them on Windows: the X11 capturer (DAMAGE tells when the display changed, MIT-SHM copies
// it), the converter (BGRA to the encoder's 4:2:0 picture, scaled to the encoded size), the
// libavcodec encoder (VA-API, else libx264 / libx265), and the portable rules that decide
// what happens on each pass: the pacing and congestion rules (capture_pacing.h), the encoder
// flow and its stall guard (encoder_flow.h), the NAL rules and the VideoFrame builder
// (nal_rules.h), and the 5-second statistics line (video_stats.h). docs/linux-desktop.md
// ("Video pipeline") walks through one pass.
//
// Set-up, in order: the X connection and the capturer for the chosen display, the encoded
// size, the encoder, the converter, the log line "video WxH -> WxH @F Codec", then the start
// report with the encoded size. A set-up failure is the report's error and ends the thread:
// "Display not found" (localised) when the display is gone, the encoder's localised texts,
// or the X / conversion error text.
//
// Running: capture failures are never fatal. When the display goes away, changes size or
// the X server ends, the capturer is dropped and re-created every 200 ms from a fresh
// listing; a display of another size than the one the stream started with is not taken, so
// the picture pauses (the client keeps the last image, refreshed by at most two repeats)
// until the size is back or the session starts a new stream. Only conversion and encoder
// failures end a running stream: "video pipeline stopped: {}" in the log and the status
// message "capture_stopped" to the client.
//
// libavcodec encodes synchronously: one picture in gives its access unit out in the same
// call. The pipeline still keeps the encoder flow's counts, so that the pacing rules (at
// most two frames in flight, need-input) and the stall guard read the same as on Windows:
// the encoder asks for input before each pass, and every packet counts as one output.
//
// Bitrate changes: libx264 takes a new rate before its next picture; libx265 and VA-API are
// closed and reopened at the new rate, which restarts the stream with a key frame, so for
// those a burst of changes is applied at most once per `restart_bitrate_period` (the latest
// value wins).
//
// Threads: the body runs on "vc-video" and owns everything it creates; it shares only the
// StreamShared record and the outgoing sink (its own copy). Lifetime: it returns on the stop
// flag, the sink's closed flag, a failed start or a fatal error; every X, libav and shared
// memory object is released on the way out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "linux/encoder_rules.h"
#include "platform/stream_start.h"

namespace pellux::host::linux_x11 {

struct VideoPipelineOptions {
  // The X display to capture; nothing: $DISPLAY.
  std::optional<std::string> display_name;
  // The encoders to try, in order; empty: the usual choice (VA-API on each render node,
  // then the software encoder).
  std::vector<linux_desktop::EncoderCandidate> candidates;
  // The shortest spacing of bitrate changes for encoders that reopen to change it.
  std::chrono::milliseconds restart_bitrate_period{2000};
  // The encoder's software preset; empty: the host's choice (encoder.h).
  std::string software_preset;
};

// The pipeline on the calling thread (which the caller has named "vc-video").
void run_video_pipeline(platform::VideoPipelineInputs inputs, const VideoPipelineOptions& options);

// The body that start_video_stream_with runs on the "vc-video" thread it starts.
platform::VideoPipelineBody video_pipeline_body(VideoPipelineOptions options = {});

}  // namespace pellux::host::linux_x11
