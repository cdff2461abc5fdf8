// What the RandR walk records, and the X11-specific rules over those records: where each
// CRTC sits in the display-id scheme, the refresh rate of a mode line, the mode list that a
// display's mode fit chooses from, and the screen size after a fit.
//
// The records are plain values in the form the server answers them (GetScreenResources-
// Current, GetProviders / GetProviderInfo, GetCrtcInfo, GetOutputInfo), so the rules are
// tested with recorded layouts of real machines; x11_randr.cpp does the requests and
// nothing else. The portable rules (names, ordinals, sizes, isMain, the fit score) stay in
// platform/display_list.h and platform/mode_fit.h and are fed from here.
//
// Id scheme (docs/linux-desktop.md): adapter × 256 + output as on Windows, with the RandR
// provider's position in GetProviders in the adapter role and the CRTC's position in that
// provider's CRTC list in the output role. A server without providers (Xvfb, RandR < 1.4)
// is one adapter 0 whose outputs are the CRTCs of GetScreenResourcesCurrent in its order.
// CRTCs that no provider lists are kept in one more adapter after the providers.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/display_list.h"
#include "platform/mode_fit.h"

namespace pellux::host::linux_x11 {

using XId = std::uint32_t;

// RandR rotation bits (randr.h, XCB_RANDR_ROTATION_*).
inline constexpr std::uint16_t kRotate0 = 1;
inline constexpr std::uint16_t kRotate90 = 2;
inline constexpr std::uint16_t kRotate270 = 8;

// One mode of GetScreenResourcesCurrent (xcb_randr_mode_info_t).
struct RandrModeLine {
  XId id = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t dot_clock = 0;  // Hz
  std::uint16_t htotal = 0;
  std::uint16_t vtotal = 0;
  std::uint32_t flags = 0;  // XCB_RANDR_MODE_FLAG_*
};

// One CRTC's GetCrtcInfo answer. `readable` is false when the request failed; such a CRTC
// is recorded as not attached.
struct RandrCrtc {
  XId xid = 0;
  bool readable = false;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;  // as laid out on the screen: rotation and transform applied
  std::uint16_t height = 0;
  XId mode = 0;  // 0: the CRTC is off
  std::uint16_t rotation = kRotate0;
  std::vector<XId> outputs;
};

struct RandrScreen {
  // Each provider's CRTCs in GetProviderInfo's order, providers in GetProviders' order.
  // Empty when the server has no providers.
  std::vector<std::vector<XId>> providers;
  std::vector<RandrCrtc> crtcs;  // GetScreenResourcesCurrent's CRTCs, in its order
  std::vector<RandrModeLine> modes;
  std::uint32_t config_timestamp = 0;
  // The screen (root window) size in pixels and millimetres.
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t width_mm = 0;
  std::uint32_t height_mm = 0;
};

// Where one CRTC went in the id scheme.
struct CrtcPlace {
  platform::DisplayId id = 0;
  std::uint32_t adapter = 0;
  std::uint32_t output = 0;
  XId crtc = 0;
  bool operator==(const CrtcPlace&) const = default;
};

struct RandrLayout {
  std::vector<platform::RecordedAdapter> adapters;  // for platform::build_display_listing
  std::vector<CrtcPlace> places;                    // every CRTC, attached or not
};

const RandrCrtc* find_crtc(const RandrScreen& screen, XId xid);
const RandrModeLine* find_mode(const RandrScreen& screen, XId xid);

// A CRTC shows part of the desktop when it has a mode, at least one output and a size.
bool crtc_attached(const RandrCrtc& crtc);

// The refresh rate of a mode line in Hz, rounded to 0.01 Hz (so 59.94 Hz modes stay
// distinct from 60 Hz ones): dot clock / (htotal × vtotal), doubled for interlaced and
// halved for double-scan modes, as xrandr counts them. Nothing when the line carries no
// timing (Xvfb's modes have a dot clock of 0).
std::optional<double> refresh_rate(const RandrModeLine& mode);

// The CRTCs in the id scheme above, with each one's rectangle and refresh rate.
RandrLayout layout_of(const RandrScreen& screen);

// A server without RandR (or without CRTCs) shows one display: the root window.
platform::RecordedAdapter root_window_display(std::uint16_t width, std::uint16_t height);

// The input of platform::choose_fit_mode for one CRTC, with the mode XIDs beside the modes.
struct FitModeList {
  platform::DisplayMode current;
  std::vector<platform::DisplayMode> modes;  // every mode all the CRTC's outputs support
  std::vector<XId> ids;                      // ids[i] is the XID of modes[i]
};

// The CRTC's current mode and the modes that every one of its outputs supports, in the
// first output's order (`output_modes[i]` is GetOutputInfo's mode list of crtc.outputs[i]).
// Sizes are as the desktop sees them: width and height swapped under a 90° or 270°
// rotation. The frequency is the refresh rate rounded to whole Hz (0 when unreadable), the
// counterpart of Windows' dmDisplayFrequency; bits per pixel is the screen's, which every
// RandR mode shares. Nothing when the CRTC is off, its mode is unknown, or a scaling
// transform makes its size differ from its mode's (a new mode's size would then not be the
// new desktop size).
std::optional<FitModeList> fit_mode_list(const RandrScreen& screen, const RandrCrtc& crtc,
                                         std::span<const std::vector<XId>> output_modes,
                                         std::uint32_t bits_per_pixel);

// The XID to switch to for the mode choose_fit_mode returned: the first listed mode equal to
// it (size, depth and frequency), as the fit takes the first mode of the chosen size.
std::optional<XId> mode_id_for(const FitModeList& list, const platform::DisplayMode& chosen);

struct ScreenSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t width_mm = 0;
  std::uint32_t height_mm = 0;
  bool operator==(const ScreenSize&) const = default;
};

// The screen size once `crtc` shows a `width` × `height` mode: the bounding box of all
// attached CRTCs from the origin, never below the server's minimum and never above the
// current size (a fit only shrinks); millimetres scale with the pixels so the DPI stays.
// Shrinking the screen with the mode is what xrandr does: otherwise the desktop keeps an
// area that no monitor shows, and windows can be placed there.
ScreenSize screen_size_after(const RandrScreen& screen, XId crtc, std::uint16_t width,
                             std::uint16_t height, std::uint16_t min_width,
                             std::uint16_t min_height);

// The screen size to set before a fit's CRTC goes back to its previous mode: the previous
// size where the screen has become smaller in a dimension (the old mode must fit inside the
// screen before it can be set), the current size where it is larger (someone else may have
// laid out more since). Nothing when no dimension needs to grow.
std::optional<ScreenSize> screen_size_for_restore(const ScreenSize& current,
                                                  const ScreenSize& previous);

}  // namespace pellux::host::linux_x11
