#include "desktop_pulse_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <cstdlib>

#include <fmt/format.h>

#include "child_process.h"

namespace pellux::e2e {

namespace fs = std::filesystem;

namespace {
// Below this the sink renders in step with the clock (its fragments are a few milliseconds).
constexpr std::chrono::microseconds kLiveLatency{50'000};
}  // namespace

std::expected<PrivatePulse, std::string> PrivatePulse::start(const fs::path& folder) {
  const auto program = find_program("pulseaudio");
  if (!program || !find_program("pacat")) return std::unexpected(std::string(kNoPulse));
  for (const char* sub : {"home", "runtime", "state"}) fs::create_directories(folder / sub);
  fs::permissions(folder / "runtime", fs::perms::owner_all);
  std::ofstream(folder / "client.conf") << "autospawn = no\n";

  ProcessLaunch launch;
  launch.program = *program;
  launch.args = {"--daemonize=no",
               "--exit-idle-time=-1",
               "-n",  // no default.pa: only the two modules below
               "--use-pid-file=no",
               "--realtime=no",
               "--high-priority=no",
               "--log-target=stderr",
               fmt::format("--load=module-null-sink sink_name=t rate={} channels={}", kSinkRate,
                           kSinkChannels),
               "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                   (folder / "native").string()};
  launch.env = {"PATH=/usr/bin:/bin",
              "HOME=" + (folder / "home").string(),
              "XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
              "PULSE_RUNTIME_PATH=" + (folder / "runtime").string(),
              "PULSE_STATE_PATH=" + (folder / "state").string(),
              "XDG_CONFIG_HOME=" + (folder / "home").string(),
              "PULSE_CLIENTCONFIG=" + (folder / "client.conf").string(),
              "PULSE_COOKIE=" + (folder / "cookie").string(),
              "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  launch.output = folder / "server.log";
  auto process = BackgroundProcess::start(launch);
  if (!process) return std::unexpected(process.error());
  PrivatePulse server(folder, std::move(*process));
  if (!wait_until([&] { return server.accepts() || !server.process_.running(); },
                  std::chrono::seconds(15)) ||
      !server.process_.running()) {
    return std::unexpected("pulseaudio did not start; its log:\n" + server.log_text());
  }
  return server;
}

std::vector<std::pair<std::string, std::string>> PrivatePulse::client_env() const {
  return {{"PULSE_SERVER", server()},
          {"PULSE_CLIENTCONFIG", (folder_ / "client.conf").string()},
          {"PULSE_COOKIE", (folder_ / "cookie").string()}};
}

bool PrivatePulse::accepts() const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket_path().string();
  std::copy_n(path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1), addr.sun_path);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::expected<BackgroundProcess, std::string> PrivatePulse::play(
    const std::vector<std::int16_t>& samples, const fs::path& raw_file) const {
  {
    std::ofstream out(raw_file, std::ios::binary | std::ios::trunc);
    for (const std::int16_t s : samples) {
      const auto u = static_cast<std::uint16_t>(s);
      const char bytes[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
      out.write(bytes, 2);
    }
    if (!out) return std::unexpected("cannot write " + raw_file.string());
  }
  ProcessLaunch launch;
  launch.program = *find_program("pacat");
  launch.args = {"--raw",
               "--format=s16le",
               fmt::format("--rate={}", kSinkRate),
               fmt::format("--channels={}", kSinkChannels),
               "--device=t",
               // A low latency, as a desktop player asks for: the null sink otherwise renders
               // in blocks of up to 2 s, and a capture opened meanwhile gets nothing until the
               // block ends.
               "--latency-msec=20",
               raw_file.string()};
  launch.env = {"PATH=/usr/bin:/bin", "HOME=" + (folder_ / "home").string()};
  for (const auto& [name, value] : client_env()) launch.env.push_back(name + "=" + value);
  launch.output = folder_ / "pacat.log";
  return BackgroundProcess::start(launch);
}

std::expected<void, std::string> PrivatePulse::wait_until_live(
    std::chrono::milliseconds limit) const {
  // The null sink reports as its latency how far its rendering runs ahead of the clock.
  const auto pactl = find_program("pactl");
  if (!pactl) return std::unexpected(std::string(kNoPulse));
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (folder_ / "home").string()};
  for (const auto& [name, value] : client_env()) env.push_back(name + "=" + value);
  std::string last;
  const bool live = wait_until(
      [&] {
        last = run_child(pactl->string(), {"list", "sinks"}, env, std::chrono::seconds(10)).out;
        // "\tLatency: 1708720 usec, configured 2000000 usec"
        constexpr std::string_view kLatency = "Latency: ";
        const auto at = last.find(kLatency);
        if (at == std::string::npos) return false;
        return std::strtoll(last.c_str() + at + kLatency.size(), nullptr, 10) <
               kLiveLatency.count();
      },
      limit);
  if (!live) return std::unexpected("the null sink still renders ahead:\n" + last);
  return {};
}

std::vector<std::int16_t> stereo_tone(double left_hz, double right_hz, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * kSinkRate);
  std::vector<std::int16_t> samples;
  samples.reserve(frames * 2);
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / kSinkRate;
    samples.push_back(static_cast<std::int16_t>(16383 * std::sin(2 * std::numbers::pi * left_hz * t)));
    samples.push_back(static_cast<std::int16_t>(16383 * std::sin(2 * std::numbers::pi * right_hz * t)));
  }
  return samples;
}

}  // namespace pellux::e2e
