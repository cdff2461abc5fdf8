#include "win/display_walk_gdi.h"

#include <windows.h>

namespace pellux::host::win {
namespace {

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* outputs = reinterpret_cast<std::vector<platform::RecordedOutput>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  platform::RecordedOutput output;
  if (::GetMonitorInfoW(monitor, &info)) {
    output.attached = true;
    output.rect = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                   info.rcMonitor.bottom};
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (::EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode) &&
        mode.dmDisplayFrequency > 1) {
      output.refresh_rate = mode.dmDisplayFrequency;
    }
  }
  outputs->push_back(output);
  return TRUE;
}

}  // namespace

std::optional<std::vector<platform::RecordedAdapter>> walk_monitors_gdi() {
  platform::RecordedAdapter adapter;
  ::EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&adapter.outputs));
  if (adapter.outputs.empty()) return std::nullopt;
  return std::vector<platform::RecordedAdapter>{std::move(adapter)};
}

}  // namespace pellux::host::win
