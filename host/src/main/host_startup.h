// The host's start-up. Its steps, numbered as the code refers to them:
//   1  Windows: restrict DLL loading to the system folder        (entry point)
//   2  one host per user session, else "already running" and exit 0 (entry point)
//   3  choose the data folder, renaming the legacy one              data_folder.h
//   4  create the data folder                                       data_folder.h
//   5  load settings.json                                           paired_list_check.h
//   6  load or create the identity key; is host.key marked?         paired_list_check.h
//   7  the paired-list check, then save the settings                paired_list_check.h
//   8  open host.log
//   9  load the identity key for the sessions: host ID, fingerprint
//   10 Windows: per-monitor DPI awareness                            (entry point)
//   11 keep-awake thread, desktop platform, first display listing,
//      VELOCANE_RELAY and keep_awake                                 runtime_settings.h
//   12 the port from VELOCANE_PORT                                   listen_port.h
//   13 the IPv4 listener, with retries                               listeners.h
//   14 the IPv6 listener                                             listeners.h
//   15 HostState                                                     session/host_state.h
//   16 the start-up log lines
//   17 the mDNS advertisement                                        net/mdns_service.h, os/mdns.h
//   18 relay client, port mapper, expiry ticker, accept threads      background.h,
//                                                                    relay/relay_client.h
//   19-22 the tray window and its message loop (Windows; on Linux the signal wait)
//   23 exit 0 without joining any thread                             (entry point)
// start_host runs steps 3 to 18, the part that is the same on every OS; the per-OS entry
// point runs the others and ends the process without joining the threads started here.
//
// Log lines, in order (host.log from step 8 on; standard error always):
//   "paired-device list was changed outside Pellux Remote: removing all paired devices"
//       (only after tampering; found in step 7, written once the log is open so that it
//        reaches host.log too)
//   "Pellux Remote host 0.1.1 (ID {}, fingerprint {})"
//   "listening on port {}"
// Failures that stop start-up: "failed to spawn thread", "cannot listen".
//
// Threads: start_host runs on the main thread. It starts the keep-awake thread (owned by
// the returned RunningHost), the relay client "vc-relay", the port mapper "vc-portmap", the
// expiry ticker and one accept thread per listener (detached, each with a reference to
// HostState). The mDNS client runs on a thread of its own, owned by RunningHost too.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/background.h"
#include "main/data_folder.h"
#include "main/listeners.h"
#include "net/port_mapping.h"
#include "os/mdns.h"
#include "os/keep_awake.h"
#include "os/single_instance.h"
#include "platform/desktop_platform.h"
#include "session/host_state.h"
#include "store/clock.h"
#include "store/key_protection.h"

namespace pellux::host::startup {

// The version in the start-up log line.
inline constexpr std::string_view kHostVersion = PELLUX_HOST_VERSION;

using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;
// Builds the desktop platform around the shared keep-awake flag.
using PlatformFactory = std::function<std::shared_ptr<platform::DesktopPlatform>(
    std::shared_ptr<std::atomic<bool>> keep_awake)>;
using KeepAwakeStarter =
    std::function<std::expected<os::KeepAwake, std::string>(std::shared_ptr<std::atomic<bool>>)>;

// Step 2's decision: another host holds the lock. When the lock cannot be taken at all the
// host starts as if it were alone, and `log` gets the reason.
bool another_instance_runs(const std::expected<os::SingleInstance, os::InstanceError>& acquired,
                           const std::function<void(std::string_view)>& log);

// Everything start-up reaches outside itself. The defaults are the system's.
struct HostServices {
  EnvReader env;  // VELOCANE_RELAY, VELOCANE_PORT; empty: os::env_text
  std::filesystem::path data_folder_parent;  // os::data_folder_parent() in the program
  PlatformFactory make_platform;
  FolderOps folders = system_folder_ops();
  store::KeyProtection protection = store::system_key_protection();
  store::UnixClock clock = store::system_unix_seconds;
  KeepAwakeStarter start_keep_awake;  // empty: os::KeepAwake with the system's inhibitor
  BindListener bind = [](std::string_view address, std::uint16_t port) {
    return proto::Listener::bind(address, port);
  };
  Sleep sleep;          // empty: std::this_thread::sleep_for
  ThreadSpawner spawn = spawn_detached;
  // Installs host.log as the process-wide sink (log/log.h's open_log).
  std::function<void(const std::filesystem::path&)> open_log;
  // Step 17: registers the service with the system's responder; empty: os::advertise_service
  // logging to the host's log.
  std::function<std::unique_ptr<os::MdnsAdvertisement>(const os::MdnsServiceRecord&)> advertise;
  // Step 18.2: how the port mapper reaches the router; empty: the system's UPnP and NAT-PMP.
  std::function<net::MappingBackend(std::uint16_t port)> mapping_backend;
};

struct RunningHost {
  std::filesystem::path data_folder;
  std::shared_ptr<session::HostState> state;
  // The keep-awake thread; destroying it would stop the thread, so the host keeps it until
  // the process ends.
  os::KeepAwake keep_awake;
  // The mDNS registration's client (Avahi); kept for as long as the process runs.
  std::unique_ptr<os::MdnsAdvertisement> mdns;
  // The port mapper, also published as the process-wide one (net/port_mapping.h) for the
  // tray's UPnP entry and Quit.
  std::shared_ptr<net::PortMapper> port_mapper;
};

std::expected<RunningHost, std::string> start_host(HostServices services);

}  // namespace pellux::host::startup
