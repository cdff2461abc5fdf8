// The tray icon's menu as plain values: which entries it has, in which order, with which
// command ids and check states, built from a snapshot of the settings and the desktop. Both
// backends turn the same list into their native menu (Windows: AppendMenuW, whose flag
// values the entries carry; Linux: a GtkMenu), so the order, the ids and the 50-device cap
// are decided here once and tested without a desktop.
//
// Threads: pure functions over values; the backends call them on the tray (main) thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "i18n/language.h"

namespace pellux::host::platform {

// Command ids, as the Windows menu returns them from TrackPopupMenu.
namespace tray_command {
inline constexpr int kNone = 0;  // a grayed text entry, or the menu dismissed
inline constexpr int kCopyHostId = 10;
inline constexpr int kPairingEnabled = 11;
inline constexpr int kAutostart = 12;
inline constexpr int kRemoveAll = 13;
inline constexpr int kOpenFolder = 14;
inline constexpr int kQuit = 15;
inline constexpr int kFirewall = 16;
inline constexpr int kUpnp = 17;
inline constexpr int kReceiveFiles = 19;
inline constexpr int kFirstDevice = 100;  // 100 + index in the paired-device list
}  // namespace tray_command

// The submenu lists at most this many devices (ids 100..149).
inline constexpr std::size_t kMaxMenuDevices = 50;

// AppendMenuW's flag values.
namespace menu_flag {
inline constexpr std::uint32_t kGrayed = 0x1;
inline constexpr std::uint32_t kChecked = 0x8;
inline constexpr std::uint32_t kPopup = 0x10;
inline constexpr std::uint32_t kSeparator = 0x800;
}  // namespace menu_flag

// A paired device as the tray sees it: the menu lists it, the commands remove it by its
// client id, the countdown counts down its grant.
struct TrayDevice {
  std::string client_id;                   // 64 lower-case hex digits
  std::string name;                        // the name given at pairing
  std::optional<std::int64_t> expires_at;  // set: a time-limited grant (Unix seconds)

  bool operator==(const TrayDevice&) const = default;
};

// What the menu shows, read fresh each time it is built.
struct TraySnapshot {
  std::string host_id;        // "1234 5678 9012"
  std::string lan_address;    // the host's LAN address text
  std::uint16_t port = 0;     // the listening port
  bool pairing_enabled = false;
  bool autostart = false;     // the login autostart entry exists
  bool receive_files = false;
  bool upnp_consented = false;
  bool firewall_current = false;  // the firewall rule's recorded path is this program's
  std::vector<TrayDevice> devices;  // the paired devices in stored order

  bool operator==(const TraySnapshot&) const = default;
};

struct MenuEntry {
  std::string text;  // empty for a separator
  int command = tray_command::kNone;
  std::uint32_t flags = 0;
  std::vector<MenuEntry> submenu;  // the entries of a popup entry

  bool grayed() const { return (flags & menu_flag::kGrayed) != 0; }
  bool checked() const { return (flags & menu_flag::kChecked) != 0; }
  bool popup() const { return (flags & menu_flag::kPopup) != 0; }
  bool separator() const { return (flags & menu_flag::kSeparator) != 0; }

  bool operator==(const MenuEntry&) const = default;
};

// Whether the command's entry is an on/off setting (11, 12, 16, 17, 19), shown with a
// check box that is ticked when the entry is checked.
bool is_toggle_command(int command);

// The fourteen entries, "Host ID  {}" first and "Quit Pellux Remote" last; the "Paired
// devices" popup holds "Remove “{}”" or "Remove “{}” (time-limited)" for each of the first
// 50 devices, or the grayed "(No paired devices)".
std::vector<MenuEntry> build_tray_menu(const TraySnapshot& snapshot, i18n::UiLanguage language);

// The device that a menu built from `devices` meant by `command`, if the command is one of
// the device entries that menu held.
std::optional<TrayDevice> device_for_command(const std::vector<TrayDevice>& devices, int command);

}  // namespace pellux::host::platform
