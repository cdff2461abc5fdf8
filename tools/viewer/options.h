// The command line of pellux-viewer:
//
//   pellux-viewer HOST[:PORT] [--config DIR] [--name NAME] [--display ID] [--codec h264|hevc]
//                 [--fps N] [--bitrate KBPS] [--fit] [--fullscreen] [--no-audio]
//                 [--grant MINUTES] [--software] [--font FILE.ttf]
//
// Pure text handling; main() runs what this returns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "endpoint.h"
#include "msg/records.h"

namespace pellux::viewer {

struct ViewerOptions {
  bool help = false;
  client::Endpoint target;
  std::optional<std::filesystem::path> config_dir;  // where the device key lives
  std::optional<std::string> name;                  // the device name shown on the computer
  std::optional<std::uint32_t> display_id;
  proto::Codec codec = proto::Codec::H264;
  std::int64_t fps = 60;
  std::int64_t bitrate_kbps = 8000;
  bool fit = false;         // ask the host to fit its resolution to the window
  bool fullscreen = false;
  bool audio = true;
  std::optional<std::uint32_t> grant_minutes;  // pair for time-limited help without asking
  bool vaapi = true;                           // --software clears it
  std::optional<std::filesystem::path> font;
};

// Errors: "`pellux-viewer` needs HOST[:PORT]", "unknown option `--fsp`", "--fps must be a
// whole number from 1 to 240", "--codec must be h264 or hevc", ...
std::expected<ViewerOptions, std::string> parse_viewer_args(std::span<const std::string_view> args);

std::string viewer_usage();

}  // namespace pellux::viewer
