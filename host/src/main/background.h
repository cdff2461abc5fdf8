// The long-lived threads of step 18 of start-up, and how every thread of the host starts.
//
//  - expiry ticker "vc-expiry": forever, sleep 1 second, then end the time-limited grants
//    that are due (session/remote_help.h: expire_tick closes the device's connections,
//    logs and tells the user).
//  - accept thread "vc-accept", one per listener: the admission loop of session/admission.h
//    (per-address rate window, live-connection limits, one "vc-conn" thread per admitted
//    connection running the connection setup and the session).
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
#include "session/admission.h"
#include "session/host_state.h"
#include "store/settings_store.h"

namespace pellux::host::startup {

inline constexpr std::chrono::milliseconds kExpiryPeriod = std::chrono::seconds(1);

// Starts `body` on a new thread named `name`. Error: "failed to spawn thread".
using ThreadSpawner =
    std::function<std::expected<void, std::string>(std::string name, std::move_only_function<void()> body)>;

// The system's threads, detached and named; an exception ends only its own thread
// (session/admission.h: start_detached_thread).
std::expected<void, std::string> spawn_detached(std::string name, std::move_only_function<void()> body);

// The expiry ticker's body; never returns.
[[noreturn]] void run_expiry_ticker(std::shared_ptr<session::HostState> state, Sleep sleep);

// The accept thread's body; never returns. All accept threads share `active`.
[[noreturn]] void run_accept_loop(proto::Listener listener,
                                  std::shared_ptr<session::ActiveConnections> active,
                                  std::shared_ptr<session::HostState> state, ThreadSpawner spawn,
                                  Sleep sleep);

}  // namespace pellux::host::startup
