/*
 * Decides from plain values alone which encoders to try and with what rate and thread numbers.
 * Directory names are filtered and sorted first; the caller turns them into paths, and the
 * candidate list keeps their order. The codec names set here are also what the in-place bitrate
 * check compares with, so the two must change together.
 */
#include "linux/encoder_rules.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "platform/encoder_settings.h"

namespace pellux::host::linux_desktop {
namespace {

constexpr std::string_view kRenderPrefix = "renderD";

// The number of a "renderD<digits>" name, or nothing for any other name.
std::optional<unsigned> render_number(std::string_view name) {
  if (!name.starts_with(kRenderPrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kRenderPrefix.size());
  unsigned number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Parsing stops at the first non-digit, so "renderD128x" is refused because the end is not
  // reached; a number too large for unsigned sets the error.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

std::vector<EncoderCandidate> encoder_candidates(VideoCodec codec,
                                                 std::span<const std::string> render_nodes) {
  const bool h264 = codec == VideoCodec::kH264;
  std::vector<EncoderCandidate> candidates;
  for (const std::string& node : render_nodes) {
    candidates.push_back({h264 ? "h264_vaapi" : "hevc_vaapi", node});
  }
  // Added even with no render nodes, so the list is never empty; the empty node marks it as
  // software.
  candidates.push_back({h264 ? "libx264" : "libx265", ""});
  return candidates;
}

std::vector<std::string> render_node_names(std::span<const std::string> dri_entries) {
  std::vector<std::pair<unsigned, std::string>> nodes;
  for (const std::string& entry : dri_entries) {
    if (const auto number = render_number(entry)) nodes.emplace_back(*number, entry);
  }
  // Pairs compare by number first, so 99 precedes 128, which sorting the names as text would
  // reverse.
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string> names;
  for (auto& node : nodes) names.push_back(std::move(node.second));
  return names;
}

RateControl rate_control_for(std::uint64_t kbps) {
  const std::int64_t bits_per_second = platform::encoder_bitrate_bps(kbps);
  // For 8000 kbit/s both rates are 8,000,000 and the buffer is 1,000,000 bits.
  return {.bit_rate = bits_per_second,
          .max_rate = bits_per_second,
          .buffer_bits = static_cast<int>(bits_per_second / 8)};
}

bool changes_bitrate_in_place(std::string_view codec_name) { return codec_name == "libx264"; }

int conversion_threads(unsigned hardware_threads) {
  return static_cast<int>(std::clamp(hardware_threads, 1U, 8U));
}

}  // namespace pellux::host::linux_desktop
