// The display list and the mode fit of the Windows desktop platform (DesktopPlatform
// operations 3 and 5).
//
// list_displays walks the DXGI factory: adapters with EnumAdapters1 in order, each
// adapter's outputs with EnumOutputs in order, IDXGIOutput::GetDesc for each (an output whose
// description fails or that is not attached to the desktop takes no ordinal), and
// EnumDisplaySettingsW(ENUM_CURRENT_SETTINGS) of its GDI device name for the refresh rate.
// The portable build_display_listing (platform/display_list.h) applies every rule about ids,
// names and sizes; the walk's result replaces both geometry tables. When
// CreateDXGIFactory1 fails the list is empty and the tables stay as they were.
//
// fit_display_mode finds the output (by id, or the one at the desktop origin), reads its
// current mode and its mode list with EnumDisplaySettingsW, lets choose_fit_mode
// (platform/mode_fit.h) pick, and switches with ChangeDisplaySettingsExW(name, mode, null, 0,
// null): flags 0, a dynamic change that is not written to the registry. The ModeGuard it
// returns calls ChangeDisplaySettingsExW(name, null, null, 0, null) when dropped, which puts
// back the mode stored in the registry. Log lines: "fit: {}x{} -> {}x{} for a {}x{} screen",
// "fit: could not switch to {}x{} ({})", "fit: restored display mode ({})".
//
// Threads: any session thread; the calls hold no lock but the tables' own, briefly.
#pragma once

#include <windows.h>
#include <dxgi.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "msg/records.h"
#include "platform/display_geometry.h"
#include "platform/display_list.h"
#include "platform/mode_fit.h"
#include "platform/mode_guard.h"

namespace pellux::host::win {

// One output as the walk met it, with what the mode calls need.
struct WalkedOutput {
  std::uint32_t adapter = 0;
  std::uint32_t output = 0;
  std::wstring device_name;  // DXGI_OUTPUT_DESC::DeviceName, e.g. \\.\DISPLAY1
  platform::RecordedOutput record;
};

struct DxgiWalk {
  std::vector<platform::RecordedAdapter> adapters;  // for build_display_listing
  std::vector<WalkedOutput> outputs;                // attached outputs only, in walk order
};

// The record of one output: `desc` is null when GetDesc failed (the output is then treated
// as not attached); `current` is the current mode, null when it can't be read. The refresh
// rate follows platform/display_frequency.h (0 and 1 Hz count as unreadable).
platform::RecordedOutput record_output(const DXGI_OUTPUT_DESC* desc, const DEVMODEW* current);

// A DEVMODEW's size, depth and frequency, as the fit compares them.
platform::DisplayMode display_mode_of(const DEVMODEW& mode);

// The walk itself. Error: "CreateDXGIFactory1: {}" with the system's text.
std::expected<DxgiWalk, std::string> walk_dxgi_outputs();

// The current mode of a GDI device (a zeroed DEVMODEW with dmSize 220), or nothing.
std::optional<DEVMODEW> current_display_mode(const std::wstring& device_name);
// Every mode EnumDisplaySettingsW lists for the device, in enumeration order.
std::vector<DEVMODEW> enumerate_display_modes(const std::wstring& device_name);

// The walk as the desktop platform's display-walk hook takes it: the recorded adapters, or
// nothing when CreateDXGIFactory1 fails (the tables then stay as they were).
std::optional<std::vector<platform::RecordedAdapter>> walk_dxgi_adapters();

// Operation 3: the list, after publishing the walk into `geometry`.
std::vector<proto::DisplayInfo> list_displays(platform::DisplayGeometry& geometry);

// Operation 5. Silent (nothing) on every failure but the switch itself, which is logged.
std::optional<platform::ModeGuard> fit_display_mode(std::optional<platform::DisplayId> display_id,
                                                    std::int64_t client_width,
                                                    std::int64_t client_height);

}  // namespace pellux::host::win
