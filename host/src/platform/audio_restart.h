// The audio thread's ("vc-audio") restart rules: following the default output device,
// retrying after failures with a rate-limited log line, and its log texts.
//
// The outer loop opens the default render device's loopback (Windows: the eRender /
// eConsole endpoint; Linux: the monitor source of the default sink), runs the inner loop,
// and starts over after a failure or a change of the default device:
//   open ok   → log audio_opened_log(format); retry_log.on_opened()
//   failure   → if (auto line = retry_log.on_failure(error)) log(*line); sleep 1 s; reopen
//   inner loop: sleep 10 ms; when device_check_due(last check, now): last check = now and
//             if default_device_changed(opened id, current id): log kAudioDeviceChangedLog,
//             stop the client and reopen (a planned restart: no failure is counted);
//             drain and send packets (audio_packet.h).
//
// Threads: a value type owned by the audio thread, and pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_packet.h"
#include "platform/media_time.h"

namespace pellux::host::platform {

inline constexpr std::chrono::milliseconds kAudioPollSleep{10};
inline constexpr std::chrono::seconds kAudioRetryPause{1};
inline constexpr std::chrono::seconds kAudioDeviceCheckPeriod{1};
// A failure is logged the first time, then every 30th time in a row: a PC without a sound
// device retries once a second for hours, and one line a second would bury the log.
inline constexpr std::uint64_t kAudioFailureLogEvery = 30;

inline constexpr std::string_view kAudioDeviceChangedLog =
    "audio output changed; following the new default device";

// "audio loopback {} Hz, {} ch, {}-bit" (rate, channels, bits per sample).
std::string audio_opened_log(const MixFormat& format);

class AudioRetryLog {
 public:
  // Counts one failure (of the open or of the capture) and returns
  // "audio capture paused: {}" with `error` for the 1st, 30th, 60th, … failure in a row.
  std::optional<std::string> on_failure(std::string_view error);
  // The device opened: the failures in a row start again from 0, so the next failure,
  // which follows a working capture, is logged.
  void on_opened() { failures_ = 0; }
  std::uint64_t failures_in_a_row() const { return failures_; }

 private:
  std::uint64_t failures_ = 0;
};

// True when more than one second has passed since the last device check.
bool device_check_due(MediaTime last_check, MediaTime now);

// True when the default device now is not the one opened: another id, or an id that could
// not be read (no default device any more).
bool default_device_changed(std::string_view opened_id,
                            const std::optional<std::string>& current_id);

}  // namespace pellux::host::platform
