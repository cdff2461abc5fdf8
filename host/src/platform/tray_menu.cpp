#include "platform/tray_menu.h"

#include <string_view>

#include "i18n/tr.h"

namespace pellux::host::platform {

namespace {

MenuEntry item(std::string text, int command, std::uint32_t flags = 0) {
  return MenuEntry{std::move(text), command, flags, {}};
}

std::uint32_t checked_if(bool on) { return on ? menu_flag::kChecked : 0; }

}  // namespace

bool is_toggle_command(int command) {
  using namespace tray_command;
  return command == kPairingEnabled || command == kAutostart || command == kFirewall ||
         command == kUpnp || command == kReceiveFiles;
}

std::vector<MenuEntry> build_tray_menu(const TraySnapshot& s, i18n::UiLanguage language) {
  using namespace tray_command;
  auto tr = [language](std::string_view key, std::initializer_list<std::string_view> args = {}) {
    return i18n::tr_in(language, key, args);
  };

  std::vector<MenuEntry> devices;
  for (std::size_t i = 0; i < s.devices.size() && i < kMaxMenuDevices; ++i) {
    const TrayDevice& d = s.devices[i];
    const auto key = d.expires_at ? msg::kMenuRemoveDeviceTimeLimited : msg::kMenuRemoveDevice;
    devices.push_back(item(tr(key, {d.name}), kFirstDevice + static_cast<int>(i)));
  }
  if (devices.empty()) devices.push_back(item(tr(msg::kMenuNoPairedDevices), kNone, menu_flag::kGrayed));

  const std::string port = std::to_string(s.port);
  std::vector<MenuEntry> menu;
  menu.push_back(item(tr(msg::kMenuHostId, {s.host_id}), kNone, menu_flag::kGrayed));
  menu.push_back(item(tr(msg::kMenuLocalNetwork, {s.lan_address, port}), kNone, menu_flag::kGrayed));
  menu.push_back(item({}, kNone, menu_flag::kSeparator));
  menu.push_back(item(tr(msg::kMenuCopyHostId), kCopyHostId));
  menu.push_back(item(tr(msg::kMenuAllowPairing), kPairingEnabled, checked_if(s.pairing_enabled)));
  menu.push_back(item(tr(msg::kMenuAutostart), kAutostart, checked_if(s.autostart)));
  menu.push_back(item(tr(msg::kMenuReceiveFiles), kReceiveFiles, checked_if(s.receive_files)));
  menu.push_back(item(tr(msg::kMenuUpnp), kUpnp, checked_if(s.upnp_consented)));
  menu.push_back(item(tr(msg::kMenuFirewall), kFirewall, checked_if(s.firewall_current)));
  MenuEntry paired = item(tr(msg::kMenuPairedDevices), kNone, menu_flag::kPopup);
  paired.submenu = std::move(devices);
  menu.push_back(std::move(paired));
  menu.push_back(item(tr(msg::kMenuRemoveAll), kRemoveAll));
  menu.push_back(item(tr(msg::kMenuOpenFolder), kOpenFolder));
  menu.push_back(item({}, kNone, menu_flag::kSeparator));
  menu.push_back(item(tr(msg::kMenuQuit), kQuit));
  return menu;
}

std::optional<TrayDevice> device_for_command(const std::vector<TrayDevice>& devices, int command) {
  const int index = command - tray_command::kFirstDevice;
  if (index < 0 || static_cast<std::size_t>(index) >= kMaxMenuDevices ||
      static_cast<std::size_t>(index) >= devices.size()) {
    return std::nullopt;
  }
  return devices[static_cast<std::size_t>(index)];
}

}  // namespace pellux::host::platform
