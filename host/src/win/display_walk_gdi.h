// A display walk over GDI's monitors, the stand-in until the DXGI walk of the media
// backend is given to WinPlatform: every monitor of EnumDisplayMonitors as one output of a
// single adapter, in the order GDI reports them, with its rcMonitor rectangle and the
// frequency of EnumDisplaySettingsW's current mode (0 or 1, "the hardware default", counts
// as unreadable).
//
// Threads: any thread.
#pragma once

#include <optional>
#include <vector>

#include "platform/display_list.h"

namespace pellux::host::win {

// Nothing when GDI lists no monitor at all.
std::optional<std::vector<platform::RecordedAdapter>> walk_monitors_gdi();

}  // namespace pellux::host::win
