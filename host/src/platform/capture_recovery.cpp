#include "platform/capture_recovery.h"

#include <fmt/format.h>

namespace pellux::host::platform {

std::optional<std::string> CaptureRecovery::on_lost(std::string_view error) {
  if (lost_) return std::nullopt;
  lost_ = true;
  return fmt::format("video: capture lost ({}); waiting for the display", error);
}

std::optional<std::string> CaptureRecovery::on_resumed() {
  if (!lost_) return std::nullopt;
  lost_ = false;
  return std::string("video: capture resumed");
}

}  // namespace pellux::host::platform
