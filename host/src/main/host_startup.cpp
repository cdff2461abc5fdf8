#include "main/host_startup.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "files/file_receiver.h"
#include "log/log.h"
#include "main/listen_port.h"
#include "main/paired_list_check.h"
#include "main/runtime_settings.h"
#include "net/local_addresses.h"
#include "net/mdns_service.h"
#include "os/environment.h"
#include "relay/relay_client.h"
#include "session/dispatch_signalling.h"
#include "session/hello.h"
#include "session/admission.h"
#include "store/host_key.h"

namespace pellux::host::startup {
namespace {

void log_line(std::string_view line) { log(line); }

void fill_defaults(HostServices& s) {
  if (!s.env) s.env = [](std::string_view name) { return os::env_text(name); };
  if (!s.sleep) s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!s.start_keep_awake) {
    s.start_keep_awake = [](std::shared_ptr<std::atomic<bool>> flag) {
      os::KeepAwake::Options options;
      options.log = log_line;
      return os::KeepAwake::start(std::move(flag), std::move(options));
    };
  }
  if (!s.open_log) s.open_log = [](const std::filesystem::path& folder) { open_log(folder); };
  if (!s.advertise) {
    s.advertise = [](const os::MdnsServiceRecord& record) {
      return os::advertise_service(record, log_line);
    };
  }
  if (!s.mapping_backend) {
    s.mapping_backend = [](std::uint16_t port) { return net::system_mapping_backend(port); };
  }
}

os::MdnsServiceRecord mdns_record(const net::MdnsService& service) {
  os::MdnsServiceRecord r;
  r.instance_label = service.instance_label;
  r.instance_name = service.instance_name;
  r.host_name = service.host_name;
  r.service_type = std::string(net::kMdnsServiceType);
  r.port = service.port;
  r.txt = service.txt;
  return r;
}

}  // namespace

bool another_instance_runs(const std::expected<os::SingleInstance, os::InstanceError>& acquired,
                           const std::function<void(std::string_view)>& log_fn) {
  if (acquired) return false;
  if (acquired.error().kind == os::InstanceError::Kind::AlreadyRunning) return true;
  log_fn(acquired.error().text);
  return false;
}

std::expected<RunningHost, std::string> start_host(HostServices s) {
  fill_defaults(s);

  // Steps 3 and 4.
  const std::filesystem::path folder = prepare_data_folder(s.data_folder_parent, s.folders);

  // Steps 5 to 7. Lines logged before step 8 reach standard error only, so the tampering
  // line is held back and written once host.log is open: it is the one line of start-up
  // that the user must be able to find later.
  std::vector<std::string> held_back;
  auto checked = load_checked_settings(
      folder, s.protection, [&held_back](std::string_view line) { held_back.emplace_back(line); });

  // Step 8.
  s.open_log(folder);
  for (const std::string& line : held_back) log(line);
  // A key file that exists but cannot be unlocked now (a locked keyring, no session bus) is
  // never replaced: a new key would change the host ID and drop every pairing without a word.
  if (!checked) return std::unexpected(checked.error());
  store::Settings settings = std::move(checked->settings);

  // Step 9: the key the sessions use: the one step 6 read (and wrote, when it was new). It is
  // not read again, so that a keyring that stops answering after step 6 changes nothing.
  store::HostKey key = std::move(checked->key);

  // Step 10 (per-monitor DPI awareness) exists on Windows only and belongs to its entry point.

  // Step 11.
  auto keep_awake_flag = std::make_shared<std::atomic<bool>>(true);
  auto keep_awake = s.start_keep_awake(keep_awake_flag);
  if (!keep_awake) return std::unexpected(keep_awake.error());
  std::shared_ptr<platform::DesktopPlatform> desktop = s.make_platform(keep_awake_flag);
  (void)desktop->list_displays();  // fills the platform's geometry tables
  // Files that a host killed mid-transfer left in Downloads never got their final names; no
  // session runs yet, so every partial file there is stale.
  const std::filesystem::path downloads = desktop->downloads_folder();
  if (const std::size_t stale = proto::remove_stale_partials(downloads); stale > 0) {
    const std::u8string folder_text = downloads.u8string();
    log(fmt::format("removed {} unfinished received file(s) from {}", stale,
                    log_safe(std::string(folder_text.begin(), folder_text.end()))));
  }
  auto settings_store = make_settings_store(folder, std::move(settings), key.copy(),
                                            s.env("VELOCANE_RELAY"), *keep_awake_flag, s.clock);

  // Step 12.
  const std::uint16_t chosen_port = listening_port(s.env("VELOCANE_PORT"));

  // Steps 13 and 14.
  auto listeners = bind_listeners(chosen_port, s.bind, s.sleep, log_line);
  if (!listeners) return std::unexpected(listeners.error());

  // Step 15.
  const std::string host_id = key.host_id();
  const std::string fingerprint = key.fingerprint();
  auto state = std::make_shared<session::HostState>(std::move(settings_store), host_id,
                                                    std::move(desktop), std::move(key),
                                                    listeners->port);
  // The hello offers the direct-connection methods only while the direct peer program is
  // beside the host (looked for at each hello, so installing or removing it needs no restart).
  if (auto program = session::direct_peer_program()) {
    state->direct_peer_present = [folder = program->parent_path()] { return session::direct_peer_in_folder(folder); };
  }

  // Step 16.
  log(fmt::format("Pellux Remote host {} (ID {}, fingerprint {})", kHostVersion, host_id,
                  fingerprint));
  log(fmt::format("listening on port {}", state->port));

  // Step 17: the mDNS advertisement. The port mapper has not started, so the addresses
  // hold no external endpoint; only an overlay address can become the ts property.
  const net::MdnsService service =
      net::mdns_service(state->platform->computer_name(), host_id, state->port,
                        net::reachable_addresses(state->port, {}));
  std::unique_ptr<os::MdnsAdvertisement> mdns = s.advertise(mdns_record(service));

  // Step 18, in this order.
  // 18.1: the relay client.
  if (auto started = s.spawn("vc-relay", [state] { relay::relay_loop(state); }); !started) {
    return std::unexpected(started.error());
  }
  // 18.2: the port mapper. Its endpoint reaches HostHello through HostState, which is set
  // here, before any connection can be accepted.
  auto mapper = std::make_shared<net::PortMapper>(
      s.mapping_backend(state->port),
      [settings = state->settings] { return settings->snapshot().upnp_consented; }, log_line);
  state->external_endpoint = [mapper] { return mapper->external_endpoint(); };
  net::set_process_port_mapper(mapper);
  if (auto started = s.spawn("vc-portmap", [mapper] { mapper->run({}); }); !started) {
    return std::unexpected(started.error());
  }
  // 18.3: the expiry ticker.
  if (auto started = s.spawn("vc-expiry", [state, sleep = s.sleep] { run_expiry_ticker(state, sleep); });
      !started) {
    return std::unexpected(started.error());
  }
  // 18.4: one accept thread per listener, IPv4 first, sharing one live-connection table.
  auto active = session::ActiveConnections::create();
  std::vector<proto::Listener> bound;
  bound.push_back(std::move(listeners->ipv4));
  if (listeners->ipv6) bound.push_back(std::move(*listeners->ipv6));
  for (proto::Listener& listener : bound) {
    auto started = s.spawn("vc-accept", [listener = std::move(listener), active, state,
                                         spawn = s.spawn, sleep = s.sleep]() mutable {
      run_accept_loop(std::move(listener), std::move(active), std::move(state), std::move(spawn),
                      std::move(sleep));
    });
    if (!started) return std::unexpected(started.error());
  }

  return RunningHost{folder, std::move(state), std::move(*keep_awake), std::move(mdns),
                     std::move(mapper)};
}

}  // namespace pellux::host::startup
