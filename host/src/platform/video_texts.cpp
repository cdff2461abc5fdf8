#include "platform/video_texts.h"

#include <fmt/format.h>

#include "i18n/tr.h"

namespace pellux::host::platform {

std::string video_started_log(PixelSize desktop, PixelSize encoded, std::uint32_t fps, bool h264) {
  return fmt::format("video {}x{} -> {}x{} @{} {}", desktop.width, desktop.height, encoded.width,
                     encoded.height, fps, codec_word(h264));
}

std::string encoder_chosen_log(std::string_view name) { return fmt::format("encoder: {}", name); }

std::string encoder_rejected_log(std::string_view name, std::string_view error) {
  return fmt::format("encoder {} rejected: {}", name, error);
}

std::string video_stopped_log(std::string_view error) {
  return fmt::format("video pipeline stopped: {}", error);
}

proto::StatusReply capture_stopped_status(std::string_view error) {
  return proto::StatusReply{false, i18n::tr(msg::kStreamingStopped, {error}),
                            std::string(kCaptureStoppedCode)};
}

}  // namespace pellux::host::platform
