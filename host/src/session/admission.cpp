#include "session/admission.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "log/log.h"
#include "session/connection_setup.h"

namespace pellux::host::session {

std::optional<net::IpAddress> admission_address(std::string_view peer_text) {
  // A link-local peer is reported with its zone ("fe80::1%eth0"); the zone names our own
  // interface, not the peer, so it is no part of the key.
  if (const auto zone = peer_text.find('%'); zone != std::string_view::npos) peer_text = peer_text.substr(0, zone);
  std::optional<net::IpAddress> address = net::IpAddress::parse(peer_text);
  if (!address) return std::nullopt;
  if (const auto v4 = address->mapped_v4()) return net::IpAddress::v4(*v4);
  return address;
}

bool is_internet(std::string_view label, const net::IpAddress& peer) {
  return label == kPathLabelDirect && net::address_scope(peer) == net::AddressScope::Global;
}

bool RateWindow::admit(const net::IpAddress& address, SteadyClock::time_point now) {
  std::erase_if(windows_, [now](const auto& item) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - item.second.start) >= kRateWindowLength;
  });
  Window& window = windows_.try_emplace(address, Window{now, 0}).first->second;
  if (window.count >= kMaxConnectionsPerWindow) return false;
  ++window.count;
  return true;
}

ConnectionTicket& ConnectionTicket::operator=(ConnectionTicket&& other) noexcept {
  if (this != &other) {
    release();
    table_ = std::move(other.table_);
    address_ = other.address_;
  }
  return *this;
}

void ConnectionTicket::release() {
  if (!table_) return;
  table_->release(address_);
  table_.reset();
}

std::optional<ConnectionTicket> ActiveConnections::try_acquire(const net::IpAddress& address) {
  {
    std::lock_guard lock(mutex_);
    const auto found = live_.find(address);
    const int from_address = found == live_.end() ? 0 : found->second;
    if (total_ >= kMaxLiveConnections || from_address >= kMaxLivePerAddress) return std::nullopt;
    ++live_[address];
    ++total_;
  }
  return ConnectionTicket(shared_from_this(), address);
}

void ActiveConnections::release(const net::IpAddress& address) {
  std::lock_guard lock(mutex_);
  const auto found = live_.find(address);
  if (found == live_.end()) return;
  --total_;
  if (--found->second == 0) live_.erase(found);
}

int ActiveConnections::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

int ActiveConnections::live(const net::IpAddress& address) const {
  std::lock_guard lock(mutex_);
  const auto found = live_.find(address);
  return found == live_.end() ? 0 : found->second;
}

std::optional<ConnectionTicket> Admission::admit(std::string_view peer_text) {
  const std::optional<net::IpAddress> address = admission_address(peer_text);
  if (!address) return std::nullopt;
  if (!window_.admit(*address, now_())) return std::nullopt;
  return active_->try_acquire(*address);
}

std::expected<void, std::string> start_detached_thread(std::string name, std::move_only_function<void()> body) {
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

AdmittedHandler direct_connection_handler(std::shared_ptr<HostState> state) {
  return [state = std::move(state)](proto::Socket socket) {
    run_connection_setup(state, std::move(socket), kPathLabelDirect);
  };
}

AcceptOutcome admit_one(proto::Listener& listener, Admission& admission, const AdmittedHandler& handle,
                        const ThreadStarter& start) {
  auto accepted = listener.accept();
  if (!accepted) return AcceptOutcome::AcceptFailed;
  auto& [socket, peer] = *accepted;
  std::optional<ConnectionTicket> ticket = admission.admit(peer);
  if (!ticket) return AcceptOutcome::Refused;  // the socket closes as `accepted` goes
  // If the thread cannot be started the body is destroyed unrun, and with it the socket
  // (closed) and the ticket (count given back).
  auto started = start("vc-conn", [handle, socket = std::move(socket), ticket = std::move(*ticket)]() mutable {
    // The count is held until the connection is over, however the handler ends.
    const ConnectionTicket held = std::move(ticket);
    handle(std::move(socket));
  });
  return started ? AcceptOutcome::Started : AcceptOutcome::StartFailed;
}

void accept_loop(proto::Listener listener, std::shared_ptr<ActiveConnections> active, AdmittedHandler handle,
                 AcceptLoopOptions options) {
  Admission admission(std::move(active), std::move(options.now));
  for (;;) {
    if (admit_one(listener, admission, handle, options.start) != AcceptOutcome::AcceptFailed) continue;
    if (options.pause) {
      options.pause(kAcceptErrorPause);
    } else {
      std::this_thread::sleep_for(kAcceptErrorPause);
    }
  }
}

}  // namespace pellux::host::session
