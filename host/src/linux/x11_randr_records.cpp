/*
 * Turns recorded RandR replies into display ids, rectangles, mode lists and screen sizes; results
 * depend on the arguments alone, with no server call and no shared state. layout_of gives CRTCs
 * their ids by position. fit_mode_list and mode_id_for work as a pair: the first turns mode XIDs
 * into portable modes, the second turns the chosen mode back into an XID. screen_size_after gives
 * the size to shrink to once a mode is set, and screen_size_for_restore the size to grow to before
 * the old mode returns.
 */
#include "linux/x11_randr_records.h"

#include <algorithm>
#include <cmath>

namespace pellux::host::linux_x11 {
namespace {

// RandR mode flags (randr.h, XCB_RANDR_MODE_FLAG_*).
constexpr std::uint32_t kInterlace = 16;
constexpr std::uint32_t kDoubleScan = 32;

// Tests bits instead of comparing values, because RandR can combine a rotation with reflection
// bits in the same field.
bool swaps_axes(std::uint16_t rotation) { return (rotation & (kRotate90 | kRotate270)) != 0; }

// Right and bottom are exclusive: x 1920 with width 1280 gives a right edge of 3200. The 16-bit
// fields are added as int, so the sum can't wrap.
platform::DesktopRect rect_of(const RandrCrtc& crtc) {
  return {crtc.x, crtc.y, crtc.x + crtc.width, crtc.y + crtc.height};
}

platform::DisplayMode display_mode(const RandrModeLine& line, std::uint16_t rotation,
                                   std::uint32_t bits_per_pixel) {
  const bool swap = swaps_axes(rotation);
  platform::DisplayMode mode;
  // A mode line describes the unrotated picture, so 1920x1080 under a 90° rotation is reported as
  // 1080x1920.
  mode.width = swap ? line.height : line.width;
  mode.height = swap ? line.width : line.height;
  mode.bits_per_pixel = bits_per_pixel;
  // Whole Hz makes 59.94 and 60 the same frequency, so two mode lines can yield equal
  // DisplayModes; mode_id_for then takes the earlier one.
  mode.frequency = static_cast<std::uint32_t>(std::lround(refresh_rate(line).value_or(0)));
  return mode;
}

}  // namespace

// The pointer leads into screen.crtcs, so it is valid only while that vector is unchanged; null
// means no CRTC has this XID.
const RandrCrtc* find_crtc(const RandrScreen& screen, XId xid) {
  auto it = std::find_if(screen.crtcs.begin(), screen.crtcs.end(),
                         [xid](const RandrCrtc& c) { return c.xid == xid; });
  return it == screen.crtcs.end() ? nullptr : &*it;
}

const RandrModeLine* find_mode(const RandrScreen& screen, XId xid) {
  auto it = std::find_if(screen.modes.begin(), screen.modes.end(),
                         [xid](const RandrModeLine& m) { return m.id == xid; });
  return it == screen.modes.end() ? nullptr : &*it;
}

bool crtc_attached(const RandrCrtc& crtc) {
  return crtc.readable && crtc.mode != 0 && !crtc.outputs.empty() && crtc.width > 0 &&
         crtc.height > 0;
}

std::optional<double> refresh_rate(const RandrModeLine& mode) {
  // Held as a double because halving an odd total leaves a fraction: an interlaced line with
  // vtotal 1125 counts as 562.5. With a dot clock of 74250000 and htotal 2200 that gives 74250000
  // / 1237500 = 60 Hz.
  double vtotal = mode.vtotal;
  if (mode.flags & kDoubleScan) vtotal *= 2;
  if (mode.flags & kInterlace) vtotal /= 2;
  if (mode.dot_clock == 0 || mode.htotal == 0 || vtotal <= 0) return std::nullopt;
  const double hz = static_cast<double>(mode.dot_clock) / (mode.htotal * vtotal);
  return std::round(hz * 100) / 100;
}

RandrLayout layout_of(const RandrScreen& screen) {
  RandrLayout layout;
  std::vector<XId> placed;
  // Adds one adapter numbered by how many exist already, with one output entry for each listed
  // CRTC, whatever its state. If provider 0 lists A and B and provider 1 lists B and C, B is
  // placed at adapter 0 output 1, adapter 1 output 0 is a filler, and C gets adapter 1 output 1.
  auto add_adapter = [&](std::span<const XId> crtcs) {
    const auto adapter = static_cast<std::uint32_t>(layout.adapters.size());
    platform::RecordedAdapter recorded;
    for (XId xid : crtcs) {
      const auto output = static_cast<std::uint32_t>(recorded.outputs.size());
      platform::RecordedOutput out;
      // A CRTC that an earlier provider already lists is shown once, under that provider;
      // here it only keeps its position, so the ids after it stay the same.
      if (std::find(placed.begin(), placed.end(), xid) != placed.end()) {
        recorded.outputs.push_back(out);
        continue;
      }
      if (const RandrCrtc* crtc = find_crtc(screen, xid); crtc && crtc_attached(*crtc)) {
        out.attached = true;
        out.rect = rect_of(*crtc);
        if (const RandrModeLine* mode = find_mode(screen, crtc->mode)) {
          out.refresh_rate = refresh_rate(*mode);
        }
      }
      recorded.outputs.push_back(out);
      // Off and unreadable CRTCs get a place as well, so an id doesn't change when a neighbouring
      // display is switched on or off.
      layout.places.push_back({platform::display_id(adapter, output), adapter, output, xid});
      placed.push_back(xid);
    }
    layout.adapters.push_back(std::move(recorded));
  };

  for (const auto& provider : screen.providers) add_adapter(provider);
  // Gathered in full before add_adapter runs, because that call itself extends placed.
  std::vector<XId> rest;
  for (const RandrCrtc& crtc : screen.crtcs) {
    if (std::find(placed.begin(), placed.end(), crtc.xid) == placed.end()) {
      rest.push_back(crtc.xid);
    }
  }
  // Without providers every CRTC lands here, as adapter 0. With providers this adapter
  // exists only when some CRTC belongs to none, so a normal machine has no empty one.
  if (screen.providers.empty() || !rest.empty()) add_adapter(rest);
  return layout;
}

platform::RecordedAdapter root_window_display(std::uint16_t width, std::uint16_t height) {
  platform::RecordedOutput out;
  out.attached = true;
  out.rect = {0, 0, width, height};
  return platform::RecordedAdapter{{out}};
}

std::optional<FitModeList> fit_mode_list(const RandrScreen& screen, const RandrCrtc& crtc,
                                         std::span<const std::vector<XId>> output_modes,
                                         std::uint32_t bits_per_pixel) {
  // The emptiness check also guards front() and begin() + 1 below, which need at least one list.
  if (!crtc_attached(crtc) || output_modes.empty()) return std::nullopt;
  const RandrModeLine* current = find_mode(screen, crtc.mode);
  if (!current) return std::nullopt;
  FitModeList list;
  list.current = display_mode(*current, crtc.rotation, bits_per_pixel);
  // Both sides have the rotation applied, so a turned 1920x1080 panel compares 1080x1920 with
  // 1080x1920 and passes, while one scaled to 2880x1620 is turned away.
  if (list.current.width != crtc.width || list.current.height != crtc.height) return std::nullopt;

  // A common mode has to be in the first list, so only that one is walked: lists of A, B, C and C,
  // A leave A and C. With a single output there is nothing to compare and everywhere is true.
  for (XId id : output_modes.front()) {
    const bool everywhere = std::all_of(
        output_modes.begin() + 1, output_modes.end(), [id](const std::vector<XId>& modes) {
          return std::find(modes.begin(), modes.end(), id) != modes.end();
        });
    const RandrModeLine* line = find_mode(screen, id);
    if (!everywhere || !line) continue;
    // The two vectors grow together, after all the skips, which keeps ids[i] the XID of modes[i]
    // for mode_id_for.
    list.modes.push_back(display_mode(*line, crtc.rotation, bits_per_pixel));
    list.ids.push_back(id);
  }
  return list;
}

std::optional<XId> mode_id_for(const FitModeList& list, const platform::DisplayMode& chosen) {
  auto it = std::find(list.modes.begin(), list.modes.end(), chosen);
  if (it == list.modes.end()) return std::nullopt;
  return list.ids[static_cast<std::size_t>(it - list.modes.begin())];
}

ScreenSize screen_size_after(const RandrScreen& screen, XId crtc, std::uint16_t width,
                             std::uint16_t height, std::uint16_t min_width,
                             std::uint16_t min_height) {
  std::int32_t right = 0, bottom = 0;
  for (const RandrCrtc& c : screen.crtcs) {
    if (!crtc_attached(c)) continue;
    // The record still holds the sizes from before the switch, so the new size replaces the
    // recorded one for this CRTC only. If it goes from 1920x1080 to 1280x720 at the origin beside
    // a 1280x1024 display at x 1920, right stays 3200 and bottom becomes 1024.
    const bool changed = c.xid == crtc;
    right = std::max(right, c.x + std::int32_t{changed ? width : c.width});
    bottom = std::max(bottom, c.y + std::int32_t{changed ? height : c.height});
  }
  // Taking the smaller of minimum and current keeps the lower bound at or below the upper, which
  // std::clamp requires. With minimum 320 and current 1920, a wanted 1280 stays, 200 becomes 320
  // and 2560 becomes 1920.
  auto fit = [](std::int32_t wanted, std::uint16_t minimum, std::uint16_t current) {
    return static_cast<std::uint16_t>(
        std::clamp<std::int32_t>(wanted, std::min(minimum, current), current));
  };
  ScreenSize size;
  size.width = fit(right, min_width, screen.width);
  size.height = fit(bottom, min_height, screen.height);
  auto scale_mm = [](std::uint32_t mm, std::uint16_t pixels, std::uint16_t old_pixels) {
    // Without an old pixel size there is no ratio to scale by, so the millimetres are kept.
    if (old_pixels == 0) return mm;
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(mm) * pixels / old_pixels));
  };
  size.width_mm = scale_mm(screen.width_mm, size.width, screen.width);
  size.height_mm = scale_mm(screen.height_mm, size.height, screen.height);
  return size;
}

std::optional<ScreenSize> screen_size_for_restore(const ScreenSize& current,
                                                  const ScreenSize& previous) {
  if (current.width >= previous.width && current.height >= previous.height) return std::nullopt;
  // Each dimension keeps the millimetres of the size it takes, so the DPI stays as it was.
  ScreenSize size = current;
  // Width and height are decided separately: from 1280x1440 with a previous size of 1920x1080 the
  // result is 1920x1440.
  if (current.width < previous.width) {
    size.width = previous.width;
    size.width_mm = previous.width_mm;
  }
  if (current.height < previous.height) {
    size.height = previous.height;
    size.height_mm = previous.height_mm;
  }
  return size;
}

}  // namespace pellux::host::linux_x11
