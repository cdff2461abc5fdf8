// The long-lived threads of step 18 of start-up, and how every thread of the host starts.
//
//  - expiry ticker "vc-expiry": forever, sleep 1 second, then end the time-limited grants
//    that are due (SettingsStore::expire_due). For each removed device: shut its live
//    connections down, log "access for {} ended (closed {} connection(s))" and show the
//    localised notification "Removed remote-control access for “{}”".
//  - accept thread "vc-accept", one per listener: forever, accept a connection and run the
//    connection handler on a thread of its own ("vc-conn"). An accept error is ignored
//    (after a short pause, so a persistent one such as running out of descriptors does not
//    spin a core); a connection whose thread cannot be started is closed.
// Admission limits (per-address rate and concurrency) come with the session engine; they
// belong in accept_one, before the connection thread starts.
//
// Threads are detached: the host never joins them and ends with them running (step 23).
// Each body runs under a catch-all, so no exception crosses a thread's top.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "frame/socket.h"
#include "main/listeners.h"
#include "session/host_state.h"
#include "store/settings_store.h"

namespace pellux::host::startup {

inline constexpr std::chrono::milliseconds kExpiryPeriod = std::chrono::seconds(1);
inline constexpr std::chrono::milliseconds kAcceptErrorPause = std::chrono::milliseconds(100);

// Starts `body` on a new thread named `name`. Error: "failed to spawn thread".
using ThreadSpawner =
    std::function<std::expected<void, std::string>(std::string name, std::move_only_function<void()> body)>;

// The system's threads, detached.
std::expected<void, std::string> spawn_detached(std::string name, std::move_only_function<void()> body);

// One run of the grant-expiry check. `notify` shows a tray notification.
void expire_grants(store::SettingsStore& settings, session::SessionList& sessions,
                   const std::function<void(std::string_view)>& notify);

// The expiry ticker's body; never returns.
[[noreturn]] void run_expiry_ticker(std::shared_ptr<session::HostState> state, Sleep sleep);

// What a connection thread runs: the socket and the peer's address text.
using ConnectionHandler = std::function<void(proto::Socket, std::string peer)>;

// One accept and its hand-over to a "vc-conn" thread. False when accept failed.
bool accept_one(proto::Listener& listener, const ConnectionHandler& handle,
                const ThreadSpawner& spawn);

// The accept thread's body; never returns.
[[noreturn]] void run_accept_loop(proto::Listener listener, ConnectionHandler handle,
                                  ThreadSpawner spawn, Sleep sleep);

}  // namespace pellux::host::startup
