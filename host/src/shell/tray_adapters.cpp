#include "shell/tray_adapters.h"

#include <algorithm>

#include "net/local_addresses.h"
#include "session/remote_help.h"

namespace pellux::host::shell {
namespace {

store::TrustedClient trusted_client(const platform::TrayDevice& d) {
  return {d.client_id, d.name, d.expires_at};
}

}  // namespace

platform::TrayDevice tray_device(const store::TrustedClient& c) {
  return {c.public_key, c.name, c.expires_at};
}

bool StoreTraySettings::upnp_consented() { return store_.snapshot().upnp_consented; }

void StoreTraySettings::flip_pairing_enabled() {
  store_.update([](store::Settings& s) { s.pairing_enabled = !s.pairing_enabled; });
}

void StoreTraySettings::flip_receive_files() {
  store_.update([](store::Settings& s) { s.receive_files = !s.receive_files; });
}

void StoreTraySettings::set_upnp_consented(bool consented) {
  store_.update([consented](store::Settings& s) { s.upnp_consented = consented; });
}

std::vector<platform::TrayDevice> StoreTraySettings::remove_all_devices() {
  std::vector<platform::TrayDevice> removed;
  for (const auto& c : store_.take_all()) removed.push_back(tray_device(c));
  store_.save();
  return removed;
}

std::optional<platform::TrayDevice> StoreTraySettings::remove_device(std::string_view client_id) {
  std::optional<platform::TrayDevice> removed;
  store_.update([&](store::Settings& s) {
    auto it = std::find_if(
        s.trusted.begin(), s.trusted.end(),
        [client_id](const store::TrustedClient& c) { return c.public_key == client_id; });
    if (it == s.trusted.end()) return;
    removed = tray_device(*it);
    s.trusted.erase(it);
  });
  return removed;
}

bool StateTraySessions::any_authorized() {
  return !state_->sessions.authorized_client_ids().empty();
}

void StateTraySessions::revoke(const std::vector<platform::TrayDevice>& removed) {
  std::vector<store::TrustedClient> clients;
  for (const auto& d : removed) clients.push_back(trusted_client(d));
  session::revoke(*state_, clients);
}

platform::TraySnapshot tray_snapshot(const session::HostState& state, bool autostart,
                                     const std::string& executable) {
  const store::Settings s = state.settings->snapshot();
  platform::TraySnapshot snap;
  snap.host_id = state.host_id;
  snap.lan_address = net::local_address_text();
  snap.port = state.port;
  snap.pairing_enabled = s.pairing_enabled;
  snap.autostart = autostart;
  snap.receive_files = s.receive_files;
  snap.upnp_consented = s.upnp_consented;
  snap.firewall_current = !s.firewall_path.empty() && s.firewall_path == executable;
  for (const auto& c : s.trusted) snap.devices.push_back(tray_device(c));
  return snap;
}

std::vector<platform::TrayDevice> tray_devices(const session::HostState& state) {
  std::vector<platform::TrayDevice> devices;
  for (const auto& c : state.settings->snapshot().trusted) devices.push_back(tray_device(c));
  return devices;
}

CountdownPorts countdown_ports(std::shared_ptr<session::HostState> state) {
  CountdownPorts ports;
  ports.devices = [state] { return tray_devices(*state); };
  ports.now = [state] { return state->clocks.unix(); };
  ports.extend = [state] { session::extend(*state); };
  ports.end_now = [state] { session::end_now(*state); };
  ports.make_permanent = [state] { session::make_permanent(*state); };
  ports.open_dialogs = &state->open_dialogs;
  return ports;
}

}  // namespace pellux::host::shell
