#include "platform/audio_restart.h"

#include <fmt/format.h>

namespace pellux::host::platform {

std::string audio_opened_log(const MixFormat& format) {
  return fmt::format("audio loopback {} Hz, {} ch, {}-bit", format.sample_rate, format.channels,
                     format.bits_per_sample);
}

std::optional<std::string> AudioRetryLog::on_failure(std::string_view error) {
  ++failures_;
  if (failures_ != 1 && failures_ % kAudioFailureLogEvery != 0) return std::nullopt;
  return fmt::format("audio capture paused: {}", error);
}

bool device_check_due(MediaTime last_check, MediaTime now) {
  return now - last_check > kAudioDeviceCheckPeriod;
}

bool default_device_changed(std::string_view opened_id,
                            const std::optional<std::string>& current_id) {
  return !current_id || *current_id != opened_id;
}

}  // namespace pellux::host::platform
