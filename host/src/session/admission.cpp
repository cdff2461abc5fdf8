/*
 * Decides which accepted connections get a thread and counts them until they end. admit_one takes
 * a socket from the listener, Admission checks the peer's address and rate window, and
 * ActiveConnections hands out a ticket; only then is a thread started. The ticket moves into that
 * thread, where handshake_done frees its handshake place and its destruction frees the live place.
 * The shared table changes only under its mutex, while eviction callbacks run after the mutex is
 * released.
 */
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
  // Sweeping all addresses on each call keeps the map from growing with peers that never return,
  // and means that a window found below is still current.
  std::erase_if(windows_, [now](const auto& item) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - item.second.start) >= kRateWindowLength;
  });
  // try_emplace leaves an existing window untouched, so its start stays at the first connection
  // and does not slide forward.
  Window& window = windows_.try_emplace(address, Window{now, 0}).first->second;
  if (window.count >= kMaxConnectionsPerWindow) return false;
  ++window.count;
  return true;
}

namespace {

int count_of(const std::map<net::IpAddress, int>& table, const net::IpAddress& address) {
  const auto found = table.find(address);
  return found == table.end() ? 0 : found->second;
}

// Takes one from `address`'s count, removing the entry at 0; false when it had none.
bool take_one(std::map<net::IpAddress, int>& table, const net::IpAddress& address) {
  const auto found = table.find(address);
  if (found == table.end()) return false;
  if (--found->second == 0) table.erase(found);
  return true;
}

}  // namespace

ConnectionTicket& ConnectionTicket::operator=(ConnectionTicket&& other) noexcept {
  if (this != &other) {
    // The place held so far must be given back before it is overwritten, or its count would never
    // go down. The self-check above keeps a self-assignment from giving up its own place.
    release();
    table_ = std::move(other.table_);
    address_ = other.address_;
    serial_ = other.serial_;
  }
  return *this;
}

void ConnectionTicket::handshake_done() {
  // table_ is empty after a move or release, so a ticket that no longer holds a place does
  // nothing.
  if (table_) table_->finish_handshake(serial_);
}

void ConnectionTicket::release() {
  if (!table_) return;
  table_->release(address_, serial_);
  // Makes a second release harmless. It comes after the call because this may be the last
  // reference keeping the table, and the mutex in it, alive.
  table_.reset();
}

std::optional<ActiveConnections::Evict> ActiveConnections::leave_handshake_locked(std::uint64_t serial) {
  const auto found = pending_.find(serial);
  if (found == pending_.end()) return std::nullopt;
  // Moved out rather than destroyed here, so the caller can run or drop it once the lock is gone.
  Evict evict = std::move(found->second.evict);
  // Must come before the erase, which destroys the address it reads. The two handshake tables
  // change together so that their counts agree.
  take_one(handshaking_, found->second.address);
  pending_.erase(found);
  return evict;
}

std::optional<ConnectionTicket> ActiveConnections::try_acquire(const net::IpAddress& address, Evict evict) {
  std::optional<Evict> evicted;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    // The limits are checked before anything is changed, so a refusal leaves the table as it was.
    if (total_ >= kMaxLiveConnections || count_of(live_, address) >= kMaxLivePerAddress) {
      return std::nullopt;
    }
    // Checked before the eviction, so an address at its own limit cannot push out another one's
    // handshake.
    if (count_of(handshaking_, address) >= kMaxHandshakingPerAddress) return std::nullopt;
    if (pending_.size() >= static_cast<std::size_t>(kMaxHandshaking)) {
      // Serials only increase and the map is sorted by them, so the first entry is the oldest. Its
      // live count stays until its own ticket is released, which means that eviction frees a
      // handshake place but no live one.
      evicted = leave_handshake_locked(pending_.begin()->first);
    }
    serial = next_serial_++;
    pending_.emplace(serial, Pending{address, std::move(evict)});
    ++handshaking_[address];
    ++live_[address];
    ++total_;
  }
  // The evicted connection's thread gives its live slot back when its handshake has failed.
  if (evicted && *evicted) (*evicted)();
  return ConnectionTicket(shared_from_this(), address, serial);
}

void ActiveConnections::finish_handshake(std::uint64_t serial) {
  std::optional<Evict> done;  // destroyed outside the lock (it may own a socket)
  // Declared after `done` and therefore destroyed first: the mutex is unlocked before the callback
  // goes. Swapping the two lines would destroy it under the lock.
  std::lock_guard lock(mutex_);
  done = leave_handshake_locked(serial);
}

void ActiveConnections::release(const net::IpAddress& address, std::uint64_t serial) {
  std::optional<Evict> done;
  std::lock_guard lock(mutex_);
  // Covers a connection that ends during its handshake; one that already finished or was evicted
  // is no longer found, and nothing changes.
  done = leave_handshake_locked(serial);
  // total_ drops only when an entry was found, which keeps it equal to the sum of live_.
  if (take_one(live_, address)) --total_;
}

int ActiveConnections::handshaking() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(pending_.size());
}

int ActiveConnections::handshaking(const net::IpAddress& address) const {
  std::lock_guard lock(mutex_);
  return count_of(handshaking_, address);
}

int ActiveConnections::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

int ActiveConnections::live(const net::IpAddress& address) const {
  std::lock_guard lock(mutex_);
  return count_of(live_, address);
}

std::optional<ConnectionTicket> Admission::admit(std::string_view peer_text,
                                                 ActiveConnections::Evict evict) {
  const std::optional<net::IpAddress> address = admission_address(peer_text);
  if (!address) return std::nullopt;
  if (!window_.admit(*address, now_())) return std::nullopt;
  return active_->try_acquire(*address, std::move(evict));
}

std::expected<void, std::string> start_detached_thread(std::string name, std::move_only_function<void()> body) {
  try {
    // The std::thread constructor throws std::system_error when no thread can be started. By then
    // name and body belong to the closure, so they are destroyed with it.
    std::thread([name = std::move(name), body = std::move(body)]() mutable {
      proto::set_current_thread_name(name);
      // An exception that left the thread function would call std::terminate and end the whole
      // process, so one failed connection is logged here instead.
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
  return [state = std::move(state)](proto::Socket socket, HandshakeDone done) {
    SetupOptions options;
    options.handshake_done = std::move(done);
    // The handler can run for many connections, so `state` is passed on without being moved;
    // moving it would leave nothing for the next call.
    run_connection_setup(state, std::move(socket), kPathLabelDirect, options);
  };
}

AcceptOutcome admit_one(proto::Listener& listener, Admission& admission, const AdmittedHandler& handle,
                        const ThreadStarter& start) {
  auto accepted = listener.accept();
  if (!accepted) return AcceptOutcome::AcceptFailed;
  auto& [socket, peer] = *accepted;
  // A duplicate that lets the handshake budget end this connection while its handshake is
  // pending (the oldest gives way when 16 are pending); without one it simply is not evicted.
  ActiveConnections::Evict evict;
  if (auto duplicate = socket.duplicate()) {
    // std::function requires a copyable callable, which the shared_ptr provides whatever Socket
    // allows. Shutting down acts on the connection itself, so it also reaches the handler's
    // socket; closing the duplicate would not.
    evict = [shared = std::make_shared<proto::Socket>(std::move(*duplicate))] { shared->shutdown_both(); };
  }
  std::optional<ConnectionTicket> ticket = admission.admit(peer, std::move(evict));
  if (!ticket) return AcceptOutcome::Refused;  // the socket closes as `accepted` goes
  // If the thread cannot be started the body is destroyed unrun, and with it the socket
  // (closed) and the ticket (count given back).
  auto started = start("vc-conn", [handle, socket = std::move(socket), ticket = std::move(*ticket)]() mutable {
    // The count is held until the connection is over, however the handler ends.
    ConnectionTicket held = std::move(ticket);
    // The callback refers to `held` on this stack frame, so a handler must not keep it or call it
    // after returning.
    handle(std::move(socket), [&held] { held.handshake_done(); });
  });
  return started ? AcceptOutcome::Started : AcceptOutcome::StartFailed;
}

void accept_loop(proto::Listener listener, std::shared_ptr<ActiveConnections> active, AdmittedHandler handle,
                 AcceptLoopOptions options) {
  // Created once for the whole loop, because the rate window must persist from one connection to
  // the next.
  Admission admission(std::move(active), std::move(options.now));
  for (;;) {
    // A refusal or a failed thread start goes straight on to the next accept; only a failed accept
    // pauses.
    if (admit_one(listener, admission, handle, options.start) != AcceptOutcome::AcceptFailed) continue;
    if (options.pause) {
      options.pause(kAcceptErrorPause);
    } else {
      std::this_thread::sleep_for(kAcceptErrorPause);
    }
  }
}

}  // namespace pellux::host::session
