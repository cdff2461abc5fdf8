// HostState: the process-wide state of the running host, built once by start-up after the
// listening port is known and shared by reference counting (std::shared_ptr) with every
// background and connection thread until the process ends.
//
// Members and their locks:
//   settings      the SettingsStore: its own settings lock, taken briefly by each operation
//   host_id       the host ID text ("1234 5678 9012"); immutable
//   platform      the DesktopPlatform of this desktop; its operations are thread-safe
//   identity_key  the host's Ed25519 key for every handshake; immutable
//   sessions      the live-session list behind its own lock, with the running counter that
//                 numbers the connections
//   port          the TCP port actually bound; immutable
//   pairing_in_progress, pairing_attempts, open_dialogs
//                 the host-wide pairing and remote-help state of the session engine: an
//                 atomic flag (at most one consent dialog at a time), the recent pairing
//                 attempts behind their own lock, and the count of the countdown window's
//                 open confirmation dialogs (an atomic the tray raises and lowers)
//   external_endpoint, direct_peer_present, clocks
//                 set by start-up before the first connection, read-only afterwards
// No code holds the settings lock and the session-list lock at the same time: revocation
// takes the entries out of the settings first and shuts their connections down afterwards.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "frame/socket.h"
#include "net/local_addresses.h"
#include "platform/desktop_platform.h"
#include "session/session_shared.h"
#include "session/stream_thread.h"
#include "store/host_key.h"
#include "store/settings_store.h"

namespace pellux::host::session {

// One live connection in the host-wide list.
struct SessionEntry {
  std::string client_id;     // 64 lower-case hex digits of the client's public key
  proto::Socket shutdown;    // a duplicate of the connection's socket, used only to shut
                             // the connection down from outside (revocation, expiry)
  std::uint64_t number = 0;  // from the list's counter, 1 for the first connection
  bool authorized = false;   // set once hello or pairing authorized the device
};

// The live-session list. Every member may be called from any thread; the lock is held for
// the look-up or update only. shutdown() on a socket does not block, so shutting
// connections down under the lock is fine.
class SessionList {
 public:
  SessionList() = default;
  SessionList(const SessionList&) = delete;
  SessionList& operator=(const SessionList&) = delete;

  // Adds a not yet authorized entry and returns its session number.
  std::uint64_t add(std::string client_id, proto::Socket shutdown_handle) {
    std::lock_guard lock(mutex_);
    const std::uint64_t number = ++counter_;
    entries_.push_back(SessionEntry{std::move(client_id), std::move(shutdown_handle), number, false});
    return number;
  }

  // Removes the entry (closing its duplicate socket); unknown numbers are ignored.
  void remove(std::uint64_t number) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [number](const SessionEntry& e) { return e.number == number; });
  }

  void mark_authorized(std::uint64_t number) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
      if (e.number == number) e.authorized = true;
    }
  }

  // Shuts down every live connection of the client and returns how many there were. The
  // entries stay until their connection threads remove them.
  std::size_t shut_down_client(std::string_view client_id) {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (auto& e : entries_) {
      if (e.client_id != client_id) continue;
      e.shutdown.shutdown_both();
      ++count;
    }
    return count;
  }

  bool is_authorized(std::uint64_t number) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [number](const SessionEntry& e) {
      return e.number == number && e.authorized;
    });
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  // The client IDs of the authorized entries, one per entry, in list order. Callers that
  // need the settings for them ask the store after this has released the list's lock.
  std::vector<std::string> authorized_client_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& e : entries_) {
      if (e.authorized) ids.push_back(e.client_id);
    }
    return ids;
  }

  // Whether an authorized entry of the client is in the list.
  bool has_authorized_session(std::string_view client_id) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [client_id](const SessionEntry& e) {
      return e.authorized && e.client_id == client_id;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SessionEntry> entries_;  // guarded by mutex_
  std::uint64_t counter_ = 0;          // guarded by mutex_; numbers every session ever added
};

// Removes its entry from the list when the connection ends, however it ends.
class SessionRegistration {
 public:
  SessionRegistration(SessionList& list, std::string client_id, proto::Socket shutdown_handle)
      : list_(list), number_(list.add(std::move(client_id), std::move(shutdown_handle))) {}
  SessionRegistration(const SessionRegistration&) = delete;
  SessionRegistration& operator=(const SessionRegistration&) = delete;
  ~SessionRegistration() { list_.remove(number_); }

  std::uint64_t number() const { return number_; }

 private:
  SessionList& list_;
  const std::uint64_t number_;
};

// The times of recent pairing attempts, host-wide (the rate window of pairing.h).
struct PairingAttempts {
  std::mutex mutex;
  std::vector<SteadyClock::time_point> times;  // guarded by mutex
};

// The time sources of the session engine. Start-up keeps the defaults; tests put in clocks
// they control, so no test waits for a protocol timer.
struct EngineClocks {
  SteadyNow steady = [] { return SteadyClock::now(); };  // rate windows, guards, streaming
  store::UnixClock unix = store::system_unix_seconds;     // grant expiry times; the store's clock
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // The stream thread's period. The session fuzzer makes it longer than any session, so the
  // only tick is the thread's first and none depends on the wall clock.
  std::chrono::milliseconds stream_tick = kStreamTick;
};

struct HostState {
  HostState(std::shared_ptr<store::SettingsStore> settings_store, std::string id,
            std::shared_ptr<platform::DesktopPlatform> desktop, store::HostKey key,
            std::uint16_t bound_port)
      : settings(std::move(settings_store)),
        host_id(std::move(id)),
        platform(std::move(desktop)),
        identity_key(std::move(key)),
        port(bound_port) {}
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  const std::shared_ptr<store::SettingsStore> settings;  // never null
  const std::string host_id;
  const std::shared_ptr<platform::DesktopPlatform> platform;  // never null
  const store::HostKey identity_key;
  SessionList sessions;
  const std::uint16_t port;

  std::atomic<bool> pairing_in_progress{false};  // a consent dialog is open
  PairingAttempts pairing_attempts;
  std::atomic<int> open_dialogs{0};  // host menus and message boxes now open (tray, countdown)

  // The port mapper's external endpoint for HostHello's addresses; empty: no port mapper.
  net::ExternalEndpointProvider external_endpoint;
  // Whether the direct peer program is installed beside the host program (checked at every
  // hello, see session/hello.h); empty: it is not.
  std::function<bool()> direct_peer_present;
  EngineClocks clocks;
};

}  // namespace pellux::host::session
