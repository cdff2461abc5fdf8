// The stream's encoder, in the order the host tries them: the Media Foundation walk
// (hardware transforms, then the system's software transforms; mf_encoder.h), and only when
// nothing there could start, OpenH264 (openh264_encoder.h), logged once as "encoder: no
// Media Foundation encoder started ({}); using OpenH264" with the walk's error, then
// "encoder: OpenH264 ({} threads)".
//
// OpenH264 encodes H.264 only: an HEVC stream keeps the walk's error ("No hardware video
// encoder found (update your graphics driver)" or "The hardware encoder couldn’t start: {}"),
// so the client can ask again for H.264. When OpenH264 cannot start either, the walk's
// error stands too, and OpenH264's is logged ("encoder OpenH264 rejected: {}").
//
// Threads: the pipeline's "vc-video".
#pragma once

#include "win/encode/picture_encoder.h"

namespace pellux::host::win {

std::expected<std::unique_ptr<PictureEncoder>, std::string> open_stream_encoder(
    const platform::EncoderSettings& settings, ID3D11Device* device, EncoderLog log);

// The fallback step alone, after `walk` (the Media Foundation walk, or a test's stand-in)
// failed with its error.
std::expected<std::unique_ptr<PictureEncoder>, std::string> open_with_fallback(
    const platform::EncoderSettings& settings, ID3D11Device* device, const EncoderLog& log,
    const EncoderFactory& walk);

}  // namespace pellux::host::win
