// The settings store and the session engine as the tray sees them (platform/tray_commands.h),
// the menu's snapshot and the countdown's ports, shared by both desktop shells (the GTK
// desktop and the Windows tray window) so that each holds only its system calls.
//
// Threads: the tray (main) thread; every settings change is made under the settings lock
// and saved before the call returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/countdown.h"
#include "platform/tray_commands.h"
#include "session/host_state.h"
#include "store/settings_store.h"

namespace pellux::host::shell {

platform::TrayDevice tray_device(const store::TrustedClient& client);

class StoreTraySettings final : public platform::TraySettings {
 public:
  explicit StoreTraySettings(store::SettingsStore& store) : store_(store) {}

  bool upnp_consented() override;
  void flip_pairing_enabled() override;
  void flip_receive_files() override;
  void set_upnp_consented(bool consented) override;
  std::vector<platform::TrayDevice> remove_all_devices() override;
  std::optional<platform::TrayDevice> remove_device(std::string_view client_id) override;

 private:
  store::SettingsStore& store_;
};

class StateTraySessions final : public platform::TraySessions {
 public:
  explicit StateTraySessions(std::shared_ptr<session::HostState> state)
      : state_(std::move(state)) {}
  bool any_authorized() override;
  void revoke(const std::vector<platform::TrayDevice>& removed) override;

 private:
  std::shared_ptr<session::HostState> state_;
};

// The menu's snapshot now: settings, paired devices, the host's address and port.
// `autostart` says whether the login entry exists; `executable` is this program's path
// (the firewall entry is checked when the rule was made for it).
platform::TraySnapshot tray_snapshot(const session::HostState& state, bool autostart,
                                     const std::string& executable);

// The paired devices as the countdown counts them down.
std::vector<platform::TrayDevice> tray_devices(const session::HostState& state);

// What the countdown window does with the host: its devices, the clock, and the three
// buttons' effects (session/remote_help.h).
struct CountdownPorts {
  std::function<std::vector<platform::TrayDevice>()> devices;  // the paired devices now
  std::function<std::int64_t()> now;                           // Unix seconds
  std::function<void()> extend;
  std::function<void()> end_now;
  std::function<void()> make_permanent;
  std::atomic<int>* open_dialogs = nullptr;  // never null
};

CountdownPorts countdown_ports(std::shared_ptr<session::HostState> state);

}  // namespace pellux::host::shell
