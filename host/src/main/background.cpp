#include "main/background.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "log/log.h"
#include "session/remote_help.h"

namespace pellux::host::startup {

std::expected<void, std::string> spawn_detached(std::string name,
                                                std::move_only_function<void()> body) {
  try {
    std::thread([name = std::move(name), body = std::move(body)]() mutable {
      proto::set_current_thread_name(name);
      try {
        body();
      } catch (const std::exception& e) {
        log(fmt::format("thread {} ended: {}", name, e.what()));
      } catch (...) {
        log(fmt::format("thread {} ended by an unknown exception", name));
      }
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  return {};
}

void run_expiry_ticker(std::shared_ptr<session::HostState> state, Sleep sleep) {
  for (;;) {
    sleep(kExpiryPeriod);
    session::expire_tick(*state);
  }
}

void run_accept_loop(proto::Listener listener, std::shared_ptr<session::ActiveConnections> active,
                     std::shared_ptr<session::HostState> state, ThreadSpawner spawn, Sleep sleep) {
  session::AcceptLoopOptions options;
  options.start = std::move(spawn);
  options.pause = std::move(sleep);
  options.now = state->clocks.steady;
  session::accept_loop(std::move(listener), std::move(active),
                       session::direct_connection_handler(std::move(state)), std::move(options));
}

}  // namespace pellux::host::startup
