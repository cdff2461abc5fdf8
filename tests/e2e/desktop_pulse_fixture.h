// The sound side of the desktop tests: a private pulseaudio whose runtime, state and home
// folders, cookie and socket all live in the test's folder, with one null sink "t" (48000 Hz
// stereo) as the only and so the default sink; and a tone played into that sink by pacat.
// Never the user's sound server: every libpulse client the tests start gets client_env(),
// which names this server's socket and turns autospawn off.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop_process_fixture.h"

namespace pellux::e2e {

inline constexpr std::string_view kNoPulse =
    "pulseaudio or pacat is not installed (Debian packages pulseaudio, pulseaudio-utils); the "
    "desktop tests need a private sound server";

inline constexpr std::uint32_t kSinkRate = 48000;
inline constexpr std::uint8_t kSinkChannels = 2;

class PrivatePulse {
 public:
  // Starts the server in `folder` (created) and waits (at most 15 s) until it accepts.
  static std::expected<PrivatePulse, std::string> start(const std::filesystem::path& folder);

  std::string server() const { return "unix:" + socket_path().string(); }
  // PULSE_SERVER, PULSE_CLIENTCONFIG and PULSE_COOKIE for a client of this server.
  std::vector<std::pair<std::string, std::string>> client_env() const;
  std::string log_text() const { return read_text_file(folder_ / "server.log"); }

  // Waits (at most `limit`) until the sink renders in step with the clock. A freshly loaded
  // null sink has rendered 2 s ahead, and a recording of its monitor gets nothing until the
  // clock has caught up (pactl shows it as the sink's latency): a capture opened meanwhile
  // would miss the start of the stream. A real sound card renders in step from the start.
  std::expected<void, std::string> wait_until_live(std::chrono::milliseconds limit) const;

  // Plays interleaved 16-bit stereo samples at kSinkRate into the sink until the returned
  // process is destroyed or the samples end.
  std::expected<BackgroundProcess, std::string> play(const std::vector<std::int16_t>& samples,
                                                     const std::filesystem::path& raw_file) const;

 private:
  PrivatePulse(std::filesystem::path folder, BackgroundProcess process)
      : folder_(std::move(folder)), process_(std::move(process)) {}
  std::filesystem::path socket_path() const { return folder_ / "native"; }
  bool accepts() const;

  std::filesystem::path folder_;
  BackgroundProcess process_;
};

// `seconds` of a sine of `left_hz` on the left channel and `right_hz` on the right, at half
// of full scale, interleaved left, right, ...
std::vector<std::int16_t> stereo_tone(double left_hz, double right_hz, double seconds);

}  // namespace pellux::e2e
