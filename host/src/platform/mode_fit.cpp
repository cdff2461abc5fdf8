/*
 * Chooses a display mode for a client screen in one pass over the list and formats the log texts
 * of a change. Hard limits drop modes first; the rest compete on a score where lower is better.
 * Nothing here touches the display: an empty result tells the caller to keep the current mode.
 */
#include "platform/mode_fit.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace pellux::host::platform {

bool fit_size_allowed(std::int64_t client_width, std::int64_t client_height) {
  return client_width >= kFitMinClientWidth && client_height >= kFitMinClientHeight;
}

std::optional<DisplayMode> choose_fit_mode(std::int64_t client_width, std::int64_t client_height,
                                           const DisplayMode& current,
                                           std::span<const DisplayMode> modes) {
  // Also keeps a zero client height out of the aspect division below.
  if (!fit_size_allowed(client_width, client_height)) return std::nullopt;
  const double target =
      std::min(1.25 * static_cast<double>(client_width), static_cast<double>(current.width));
  const double aspect = static_cast<double>(client_width) / static_cast<double>(client_height);
  // For a 1280x800 client on a 1920x1080 mode, target is 1600 and aspect 1.6. 1680x1050 scores 80
  // / 1600 = 0.05, while 1600x900 scores about 0.71 on aspect alone and loses.
  auto score = [&](const DisplayMode& m) {
    return std::abs(m.width - target) / target +
           4 * std::abs(static_cast<double>(m.width) / m.height - aspect);
  };

  std::optional<DisplayMode> best;
  double best_score = 0;
  for (const DisplayMode& m : modes) {
    if (m.bits_per_pixel != current.bits_per_pixel || m.frequency != current.frequency) continue;
    if (m.width > current.width || m.height > current.height) continue;
    // The height minimum also ensures that score never divides by zero.
    if (m.width < kFitMinModeWidth || m.height < kFitMinModeHeight) continue;
    const double s = score(m);
    if (!best || s < best_score) {
      best = m;
      best_score = s;
    }
  }
  // Comparing the size is enough, as depth and frequency already match.
  if (!best || (best->width == current.width && best->height == current.height)) {
    return std::nullopt;
  }
  return best;
}

std::string fit_switched_log(const DisplayMode& current, const DisplayMode& chosen,
                             std::int64_t client_width, std::int64_t client_height) {
  return fmt::format("fit: {}x{} -> {}x{} for a {}x{} screen", current.width, current.height,
                     chosen.width, chosen.height, client_width, client_height);
}

std::string fit_failed_log(const DisplayMode& chosen, std::int64_t result) {
  return fmt::format("fit: could not switch to {}x{} ({})", chosen.width, chosen.height, result);
}

std::string fit_restored_log(std::int64_t result) {
  return fmt::format("fit: restored display mode ({})", result);
}

}  // namespace pellux::host::platform
