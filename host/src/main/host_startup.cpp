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
#include "os/environment.h"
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

  // Step 16.
  log(fmt::format("Pellux Remote host {} (ID {}, fingerprint {})", kHostVersion, host_id,
                  fingerprint));
  log(fmt::format("listening on port {}", state->port));

  // Step 17: the mDNS advertisement (advertise with the port and the host ID) goes here.

  // Step 18, in this order.
  // 18.1: the relay client thread goes here.
  // 18.2: the port mapper thread goes here.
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

  return RunningHost{folder, std::move(state), std::move(*keep_awake)};
}

}  // namespace pellux::host::startup
