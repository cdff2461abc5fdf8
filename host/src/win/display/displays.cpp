#include "win/display/displays.h"

#include <wrl/client.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "platform/display_frequency.h"
#include "win/display/win_error.h"

namespace pellux::host::win {
namespace {

using Microsoft::WRL::ComPtr;

// The DEVMODEW size the mode calls are given: the documented 220 bytes of the structure
// without its driver-specific tail.
constexpr WORD kDevModeSize = 220;
static_assert(sizeof(DEVMODEW) == kDevModeSize);

DEVMODEW blank_mode() {
  DEVMODEW mode{};
  mode.dmSize = kDevModeSize;
  return mode;
}

// Restores the registry's mode of one display when the session drops its fit guard.
class RegistryModeRestorer final : public platform::ModeRestorer {
 public:
  explicit RegistryModeRestorer(std::wstring device_name) : device_name_(std::move(device_name)) {}
  std::int64_t restore() override {
    return ::ChangeDisplaySettingsExW(device_name_.c_str(), nullptr, nullptr, 0, nullptr);
  }

 private:
  std::wstring device_name_;  // NUL-terminated through std::wstring::c_str
};

}  // namespace

platform::RecordedOutput record_output(const DXGI_OUTPUT_DESC* desc, const DEVMODEW* current) {
  platform::RecordedOutput record;
  if (desc == nullptr || !desc->AttachedToDesktop) return record;
  record.attached = true;
  record.rect = {static_cast<std::int32_t>(desc->DesktopCoordinates.left),
                 static_cast<std::int32_t>(desc->DesktopCoordinates.top),
                 static_cast<std::int32_t>(desc->DesktopCoordinates.right),
                 static_cast<std::int32_t>(desc->DesktopCoordinates.bottom)};
  if (current != nullptr) {
    record.refresh_rate = platform::refresh_rate_from_frequency(current->dmDisplayFrequency);
  }
  return record;
}

platform::DisplayMode display_mode_of(const DEVMODEW& mode) {
  return {mode.dmPelsWidth, mode.dmPelsHeight, mode.dmBitsPerPel, mode.dmDisplayFrequency};
}

std::optional<DEVMODEW> current_display_mode(const std::wstring& device_name) {
  DEVMODEW mode = blank_mode();
  if (!::EnumDisplaySettingsW(device_name.c_str(), ENUM_CURRENT_SETTINGS, &mode)) {
    return std::nullopt;
  }
  return mode;
}

std::vector<DEVMODEW> enumerate_display_modes(const std::wstring& device_name) {
  std::vector<DEVMODEW> modes;
  for (DWORD i = 0;; ++i) {
    DEVMODEW mode = blank_mode();
    if (!::EnumDisplaySettingsW(device_name.c_str(), i, &mode)) break;
    modes.push_back(mode);
  }
  return modes;
}

std::expected<DxgiWalk, std::string> walk_dxgi_outputs() {
  ComPtr<IDXGIFactory1> factory;
  if (const HRESULT hr = ::CreateDXGIFactory1(IID_PPV_ARGS(&factory)); FAILED(hr)) {
    return std::unexpected(fmt::format("CreateDXGIFactory1: {}", hresult_text(hr)));
  }
  DxgiWalk walk;
  for (UINT a = 0;; ++a) {
    ComPtr<IDXGIAdapter1> adapter;
    if (FAILED(factory->EnumAdapters1(a, &adapter))) break;
    platform::RecordedAdapter recorded;
    for (UINT o = 0;; ++o) {
      ComPtr<IDXGIOutput> output;
      if (FAILED(adapter->EnumOutputs(o, &output))) break;
      DXGI_OUTPUT_DESC desc{};
      const bool described = SUCCEEDED(output->GetDesc(&desc));
      std::optional<DEVMODEW> current;
      if (described && desc.AttachedToDesktop) current = current_display_mode(desc.DeviceName);
      platform::RecordedOutput record =
          record_output(described ? &desc : nullptr, current ? &*current : nullptr);
      if (record.attached) walk.outputs.push_back({a, o, desc.DeviceName, record});
      recorded.outputs.push_back(std::move(record));
    }
    walk.adapters.push_back(std::move(recorded));
  }
  return walk;
}

std::optional<std::vector<platform::RecordedAdapter>> walk_dxgi_adapters() {
  auto walk = walk_dxgi_outputs();
  if (!walk) {
    log(fmt::format("displays: {}", walk.error()));
    return std::nullopt;
  }
  return std::move(walk->adapters);
}

std::vector<proto::DisplayInfo> list_displays(platform::DisplayGeometry& geometry) {
  auto walk = walk_dxgi_outputs();
  if (!walk) {
    log(fmt::format("displays: {}", walk.error()));
    return {};
  }
  platform::DisplayListing listing = platform::build_display_listing(walk->adapters);
  geometry.publish(listing);
  return std::move(listing.displays);
}

std::optional<platform::ModeGuard> fit_display_mode(std::optional<platform::DisplayId> display_id,
                                                    std::int64_t client_width,
                                                    std::int64_t client_height) {
  if (!platform::fit_size_allowed(client_width, client_height)) return std::nullopt;
  auto walk = walk_dxgi_outputs();
  if (!walk) return std::nullopt;
  const auto output =
      std::find_if(walk->outputs.begin(), walk->outputs.end(), [&](const WalkedOutput& candidate) {
        if (display_id)
          return platform::display_id(candidate.adapter, candidate.output) == *display_id;
        return candidate.record.rect.left == 0 && candidate.record.rect.top == 0;
      });
  if (output == walk->outputs.end()) return std::nullopt;

  const std::optional<DEVMODEW> current = current_display_mode(output->device_name);
  if (!current) return std::nullopt;
  const std::vector<DEVMODEW> modes = enumerate_display_modes(output->device_name);
  std::vector<platform::DisplayMode> listed;
  listed.reserve(modes.size());
  for (const DEVMODEW& mode : modes) listed.push_back(display_mode_of(mode));
  const platform::DisplayMode now = display_mode_of(*current);
  const std::optional<platform::DisplayMode> chosen =
      platform::choose_fit_mode(client_width, client_height, now, listed);
  if (!chosen) return std::nullopt;

  // choose_fit_mode returns the first candidate of its size: switch to that very record.
  const auto index =
      static_cast<std::size_t>(std::find(listed.begin(), listed.end(), *chosen) - listed.begin());
  if (index >= modes.size()) return std::nullopt;
  DEVMODEW mode = modes[index];
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  const LONG result =
      ::ChangeDisplaySettingsExW(output->device_name.c_str(), &mode, nullptr, 0, nullptr);
  if (result != DISP_CHANGE_SUCCESSFUL) {
    log(platform::fit_failed_log(*chosen, result));
    return std::nullopt;
  }
  log(platform::fit_switched_log(now, *chosen, client_width, client_height));
  return platform::ModeGuard(std::make_unique<RegistryModeRestorer>(output->device_name));
}

}  // namespace pellux::host::win
