#include "main/background.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "i18n/tr.h"
#include "log/log.h"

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

void expire_grants(store::SettingsStore& settings, session::SessionList& sessions,
                   const std::function<void(std::string_view)>& notify) {
  // expire_due has saved and released the settings lock before the connections are shut
  // down under the session list's lock: the two locks are never held together.
  for (const store::TrustedClient& removed : settings.expire_due(false)) {
    const std::size_t closed = sessions.shut_down_client(removed.public_key);
    log(fmt::format("access for {} ended (closed {} connection(s))", log_safe(removed.name), closed));
    notify(i18n::tr(msg::kAccessRemoved, {removed.name}));
  }
}

void run_expiry_ticker(std::shared_ptr<session::HostState> state, Sleep sleep) {
  for (;;) {
    sleep(kExpiryPeriod);
    expire_grants(*state->settings, state->sessions,
                  [&state](std::string_view text) { state->platform->tray_notification(text); });
  }
}

bool accept_one(proto::Listener& listener, const ConnectionHandler& handle,
                const ThreadSpawner& spawn) {
  auto accepted = listener.accept();
  if (!accepted) return false;
  auto [socket, peer] = std::move(*accepted);
  // When the thread cannot be started the body is destroyed unrun, and with it the socket:
  // the connection is closed.
  (void)spawn("vc-conn", [handle, socket = std::move(socket), peer = std::move(peer)]() mutable {
    handle(std::move(socket), std::move(peer));
  });
  return true;
}

void run_accept_loop(proto::Listener listener, ConnectionHandler handle, ThreadSpawner spawn,
                     Sleep sleep) {
  for (;;) {
    if (!accept_one(listener, handle, spawn)) sleep(kAcceptErrorPause);
  }
}

}  // namespace pellux::host::startup
