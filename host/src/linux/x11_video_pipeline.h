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
// Two threads share the work of one stream, so that capturing and converting picture n+1
// overlaps the encoding of picture n. "vc-video" runs the loop of the pacing rules: it takes
// DAMAGE as soon as it comes but copies the screen (SHM GetImage) only once the pacing lets a
// frame go, converts the copy straight into one of two pictures, and hands it over
// (x11_video_pipeline_handover.h). "vc-encode" encodes the pictures in the order they were
// handed over and sends each frame. libavcodec encodes synchronously (one picture in gives
// its access unit out in the same call), so a picture is in flight from its hand-over until
// its encode returns: at most two (one encoding, one waiting), as the pacing rules allow, and
// the stall guard reads the same as on Windows. "vc-encode" reports each finished picture
// back, and "vc-video" counts it as the encoder's output on its next pass.
//
// Bitrate changes: libx264 takes a new rate before its next picture; libx265 and VA-API are
// closed and reopened at the new rate, which restarts the stream with a key frame, so for
// those a burst of changes is applied at most once per `restart_bitrate_period` (the latest
// value wins).
//
// Threads: the body runs on "vc-video" and owns everything it creates; it starts "vc-encode",
// which owns the encoder and its own copy of the outgoing sink, and reads the converted
// pictures only through the hand-over. Both share the StreamShared record. Lifetime: the body
// returns on the stop flag, the sink's closed flag, a failed start or a fatal error of either
// thread (an encoder failure is told to the client by "vc-encode", a conversion failure by
// "vc-video"); it closes the hand-over and joins "vc-encode" on the way out, and every X,
// libav and shared memory object is released.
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
  // libx264 with frame threads instead of sliced ones (encoder.h); for the benchmark.
  bool x264_frame_threads = false;
};

// The pipeline on the calling thread (which the caller has named "vc-video").
void run_video_pipeline(platform::VideoPipelineInputs inputs, const VideoPipelineOptions& options);

// The body that start_video_stream_with runs on the "vc-video" thread it starts.
platform::VideoPipelineBody video_pipeline_body(VideoPipelineOptions options = {});

}  // namespace pellux::host::linux_x11
