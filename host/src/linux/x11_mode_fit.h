// Fitting a display's mode to a client's screen on X11 (the platform's fit_display_mode):
// the display's CRTC and the modes of its outputs go into the portable choose_fit_mode, and
// the chosen mode is set with RRSetCrtcConfig. The returned ModeGuard puts the CRTC's
// previous mode, position, rotation and outputs back when it is dropped.
//
// The screen (root window) follows the CRTC the way xrandr does it: it shrinks to the
// bounding box of the monitors after the switch and grows back before the restore, so the
// desktop never keeps an area that no monitor shows.
//
// Log lines (platform/mode_fit.h): "fit: {}x{} -> {}x{} for a {}x{} screen" after a switch,
// "fit: could not switch to {}x{} ({})" when the server refuses it, and, from the guard,
// "fit: restored display mode ({})". The number in parentheses is a fit result code (below).
//
// Threads: the calls run on the calling thread with the connection they are given; the
// guard keeps that connection and may be dropped on any thread, once.
#pragma once

#include <cstdint>
#include <optional>

#include "linux/x11_connection.h"
#include "linux/x11_randr_records.h"
#include "platform/display_geometry.h"
#include "platform/mode_guard.h"

namespace pellux::host::linux_x11 {

// The number a fit log line carries: RRSetCrtcConfig's status when the server answered one
// (0 success, 1 invalid config time, 2 invalid time, 3 failed), the X error code negated when
// it answered with an error (-8 for BadMatch), kFitConnectionLost when it did not answer.
inline constexpr std::int64_t kFitConnectionLost = -256;
std::int64_t fit_result_code(const RequestError& error);

// Everything a switch needs, read from the server before the choice.
struct FitPlan {
  RandrScreen screen;
  RandrCrtc crtc;               // the display's CRTC as it is before the switch
  FitModeList modes;            // the input of choose_fit_mode
  std::uint16_t min_width = 0;  // GetScreenSizeRange: the smallest screen the server allows
  std::uint16_t min_height = 0;
};

// The plan for the display with `display_id`, or for the display at the desktop origin
// without one. Nothing when there is no such display, no RandR, or the CRTC's modes can't be
// read; the fit is then silent.
std::optional<FitPlan> read_fit_plan(const X11Connection& connection,
                                     std::optional<platform::DisplayId> display_id);

// Switches the plan's CRTC to `chosen` (one of plan.modes.modes). On success logs the
// switch line and returns the guard, which keeps `connection`; on failure logs the "could
// not switch" line and returns nothing.
std::optional<platform::ModeGuard> switch_mode(X11Connection connection, const FitPlan& plan,
                                               const platform::DisplayMode& chosen,
                                               std::int64_t client_width,
                                               std::int64_t client_height);

// The whole fit: the client-size check, the plan, choose_fit_mode, the switch.
std::optional<platform::ModeGuard> fit_display_mode(X11Connection connection,
                                                    std::optional<platform::DisplayId> display_id,
                                                    std::int64_t client_width,
                                                    std::int64_t client_height);

}  // namespace pellux::host::linux_x11
