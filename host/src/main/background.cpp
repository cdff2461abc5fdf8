/*
 * Supplies the bodies of the expiry and accept threads and the function that starts threads. Both
 * loops work on the shared HostState and take their sleep function from the caller.
 */
#include "main/background.h"

#include <utility>

#include "session/admission.h"
#include "session/remote_help.h"

namespace pellux::host::startup {

std::expected<void, std::string> spawn_detached(std::string name,
                                                std::move_only_function<void()> body) {
  return session::start_detached_thread(std::move(name), std::move(body));
}

void run_expiry_ticker(std::shared_ptr<session::HostState> state, Sleep sleep) {
  for (;;) {
    // Sleeping first puts the first expiry check one period after the thread starts.
    sleep(kExpiryPeriod);
    session::expire_tick(*state);
  }
}

void run_accept_loop(proto::Listener listener, std::shared_ptr<session::ActiveConnections> active,
                     std::shared_ptr<session::HostState> state, ThreadSpawner spawn, Sleep sleep) {
  session::AcceptLoopOptions options;
  options.start = std::move(spawn);
  options.pause = std::move(sleep);
  // Has to be read before state is moved into the connection handler below, which leaves this
  // pointer empty.
  options.now = state->clocks.steady;
  session::accept_loop(std::move(listener), std::move(active),
                       session::direct_connection_handler(std::move(state)), std::move(options));
}

}  // namespace pellux::host::startup
