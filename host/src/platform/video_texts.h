// The video pipeline's log texts and status code, the same on both backends.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "msg/records.h"
#include "platform/encoded_size.h"

namespace pellux::host::platform {

// The code of the status message a pipeline sends when a fatal error ends a running stream;
// its text is the localised "Screen streaming stopped: {}" with the error.
inline constexpr std::string_view kCaptureStoppedCode = "capture_stopped";

// "H264" or "Hevc".
constexpr std::string_view codec_word(bool h264) { return h264 ? "H264" : "Hevc"; }

// "video {w}x{h} -> {w}x{h} @{F} {codec}", logged once the set-up has succeeded, just before
// the start report: "video 2560x1440 -> 1920x1080 @60 H264".
std::string video_started_log(PixelSize desktop, PixelSize encoded, std::uint32_t fps, bool h264);

// "encoder: {}" with the chosen encoder's name.
std::string encoder_chosen_log(std::string_view name);
// "encoder {} rejected: {}" (name, the failing step's error).
std::string encoder_rejected_log(std::string_view name, std::string_view error);
// "video pipeline stopped: {}" with the fatal error.
std::string video_stopped_log(std::string_view error);

// The status message (kind 4) that tells the client its stream ended: ok false, the code
// "capture_stopped" and the localised "Screen streaming stopped: {}" with `error`.
proto::StatusReply capture_stopped_status(std::string_view error);

}  // namespace pellux::host::platform
