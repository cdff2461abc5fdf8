/*
 * Opens a stream's encoder by calling a walk passed in as a function and, if that fails for H.264,
 * opening OpenH264 in its place; the caller gets either one as a PictureEncoder.
 */
#include "win/encode/stream_encoder.h"

#include <fmt/format.h>

#include "win/encode/mf_encoder.h"
#include "win/encode/openh264_encoder.h"

namespace pellux::host::win {

std::expected<std::unique_ptr<PictureEncoder>, std::string> open_with_fallback(
    const platform::EncoderSettings& settings, ID3D11Device* device, const EncoderLog& log,
    const EncoderFactory& walk) {
  auto walked = walk(settings, device, log);
  // A failed HEVC walk returns here too, since OpenH264Encoder::open would refuse it.
  if (walked || !settings.h264) return walked;
  log(fmt::format("encoder: no Media Foundation encoder started ({}); using OpenH264",
                  walked.error()));
  // With no thread count given, 8 usable processors at 720 lines give min(8, 4, 45 macroblock
  // rows) = 4 threads.
  auto opened = OpenH264Encoder::open(settings);
  if (!opened) {
    log(fmt::format("encoder OpenH264 rejected: {}", opened.error()));
    return std::unexpected(std::move(walked.error()));
  }
  // Logged before the move below empties the pointer; threads() is not part of PictureEncoder.
  log(fmt::format("encoder: OpenH264 ({} threads)", (*opened)->threads()));
  return std::unique_ptr<PictureEncoder>(std::move(*opened));
}

std::expected<std::unique_ptr<PictureEncoder>, std::string> open_stream_encoder(
    const platform::EncoderSettings& settings, ID3D11Device* device, EncoderLog log) {
  return open_with_fallback(settings, device, log, MfEncoder::open_picture_encoder);
}

}  // namespace pellux::host::win
