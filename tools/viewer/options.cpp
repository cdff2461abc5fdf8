/*
 * Turns the argument list into a ViewerOptions, or into the text of the first error met, in one
 * pass from left to right. An argument that starts with `--` is split at its `=` before its name
 * is matched, and the lambdas shared by the branches fetch its value, check a range or set a
 * switch. The host is kept as text and parsed only after the loop, so a bad option is reported
 * before a bad endpoint.
 */
#include "options.h"

#include <charconv>

#include <fmt/format.h>

namespace pellux::viewer {
namespace {

// The number must fill the whole text: from_chars stops at the first character that does not fit,
// so `60x` and `12.5` give nothing, as do empty text, a leading `+` and a value too big for 64
// bits.
std::optional<std::int64_t> whole_number(std::string_view text, std::int64_t low, std::int64_t high) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return std::nullopt;
  return v;
}

}  // namespace

std::string viewer_usage() {
  return "usage: pellux-viewer HOST[:PORT] [--config DIR] [--name NAME] [--display ID]\n"
         "                     [--codec h264|hevc] [--fps N] [--bitrate KBPS] [--fit]\n"
         "                     [--fullscreen] [--no-audio] [--grant MINUTES] [--software]\n"
         "                     [--font FILE.ttf]\n"
         "       pellux-viewer --help | --version\n";
}

std::expected<ViewerOptions, std::string> parse_viewer_args(std::span<const std::string_view> args) {
  ViewerOptions o;
  std::optional<std::string_view> host;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    std::optional<std::string_view> inline_value;
    if (a.starts_with("--")) {
      // Only the first `=` splits, so `--name=a=b` gives the value `a=b`. An empty value, as in
      // `--name=`, still counts as given.
      if (const auto eq = a.find('='); eq != std::string_view::npos) {
        inline_value = a.substr(eq + 1);
        a = a.substr(0, eq);
      }
    }
    // Moves `i` on when the value is the next argument, so the loop does not read it again as an
    // option or host. Call it at most once per option, because a second call would take another
    // argument.
    auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", a));
      return args[++i];
    };
    auto number = [&](std::int64_t low, std::int64_t high) -> std::expected<std::int64_t, std::string> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto n = whole_number(*v, low, high);
      if (!n) return std::unexpected(fmt::format("{} must be a whole number from {} to {}", a, low, high));
      return *n;
    };
    // `to` is false for switches that turn a default off, such as `--no-audio`. `--fit=1` is an
    // error.
    auto flag = [&](bool& target, bool to) -> std::expected<void, std::string> {
      if (inline_value) return std::unexpected(fmt::format("{} takes no value", a));
      target = to;
      return {};
    };
    // Starts as success; only the switch branches assign it, and the others return their errors
    // directly.
    std::expected<void, std::string> ok;
    if (a == "--help" || a == "-h" || a == "help") {
      // Returns at once, so help needs no host and later arguments go unchecked, but an earlier
      // error still wins.
      o.help = true;
      return o;
    } else if (a == "--config") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.config_dir = std::filesystem::path(*v);
    } else if (a == "--name") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.name = std::string(*v);
    } else if (a == "--font") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.font = std::filesystem::path(*v);
    } else if (a == "--display") {
      // The upper bound is the largest 32-bit value, so the cast below loses nothing.
      auto n = number(0, 0xFFFFFFFF);
      if (!n) return std::unexpected(n.error());
      o.display_id = static_cast<std::uint32_t>(*n);
    } else if (a == "--fps") {
      auto n = number(1, 240);
      if (!n) return std::unexpected(n.error());
      o.fps = *n;
    } else if (a == "--bitrate") {
      auto n = number(100, 200'000);
      if (!n) return std::unexpected(n.error());
      o.bitrate_kbps = *n;
    } else if (a == "--grant") {
      auto n = number(5, 1440);
      if (!n) return std::unexpected(n.error());
      o.grant_minutes = static_cast<std::uint32_t>(*n);
    } else if (a == "--codec") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (*v == "h264") {
        o.codec = proto::Codec::H264;
      } else if (*v == "hevc") {
        o.codec = proto::Codec::Hevc;
      } else {
        return std::unexpected(std::string("--codec must be h264 or hevc"));
      }
    } else if (a == "--fit") {
      ok = flag(o.fit, true);
    } else if (a == "--fullscreen") {
      ok = flag(o.fullscreen, true);
    } else if (a == "--no-audio") {
      ok = flag(o.audio, false);
    } else if (a == "--software") {
      ok = flag(o.vaapi, false);
    } else if (a.starts_with("-") && a.size() > 1) {
      return std::unexpected(fmt::format("unknown option `{}`", a));
    } else if (host) {
      // A lone `-` passes the option test above and counts as a host.
      return std::unexpected(fmt::format("unexpected argument `{}`", a));
    } else {
      host = a;
    }
    if (!ok) return std::unexpected(ok.error());
  }
  if (!host) return std::unexpected(std::string("`pellux-viewer` needs HOST[:PORT]"));
  auto endpoint = client::parse_endpoint(*host);
  if (!endpoint) return std::unexpected(endpoint.error());
  o.target = *endpoint;
  return o;
}

}  // namespace pellux::viewer
