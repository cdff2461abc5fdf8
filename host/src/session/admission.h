// Connection admission: the accept threads' limits, run on the accept thread before any
// thread is started, so a refused connection costs no thread and no cryptography.
//
// For each accepted socket:
//   1. an accept error is ignored (after a short pause, so a lasting one such as running out
//      of descriptors does not spin a core);
//   2. the peer address is read and normalised (admission_address); a socket whose address
//      cannot be read is closed;
//   3. the rate window of this accept thread: at most 20 connections per address within a
//      window that begins with the address's first connection and lasts 60 s;
//   4. the active-connection table shared by the accept threads: at most 48 live
//      connections in all and 8 per address, and of these at most 16 in all and 4 per
//      address still in the handshake (the handshake budget, in the spirit of OpenSSH's
//      MaxStartups): strangers who open connections and never finish the handshake can
//      hold at most 16 of the 48 slots, so a device that completes its handshake still finds
//      room. A fifth connection of one address in its handshake is refused; when the 16 are
//      taken by other addresses, the oldest of them is ended (its socket shut down, which
//      fails its pending handshake) to make room, so a stalled stranger never keeps a new
//      connection out for the 10 s of its handshake guard, while a real handshake, which
//      takes milliseconds, is over long before 16 newer connections push it out. A
//      connection leaves the handshake budget when its handshake succeeds
//      (ConnectionTicket::handshake_done) and counts as an ordinary live connection from
//      then on;
//   5. a "vc-conn" thread runs the connection setup with the label "direct"; the live count
//      is given back when that thread ends, or at once if it cannot be started.
// A refused connection is closed at once: nothing is sent and nothing logged.
//
// Threads and locks: RateWindow and Admission belong to one accept thread. ActiveConnections
// is shared by all accept threads and every connection thread (through its ticket); its lock
// is held for the look-up and update only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "frame/socket.h"
#include "net/ip_address.h"
#include "session/host_state.h"
#include "session/session_loop.h"
#include "session/session_shared.h"

namespace pellux::host::session {

inline constexpr std::chrono::seconds kRateWindowLength{60};
inline constexpr int kMaxConnectionsPerWindow = 20;
inline constexpr int kMaxLiveConnections = 48;
inline constexpr int kMaxLivePerAddress = 8;
inline constexpr int kMaxHandshaking = 16;
inline constexpr int kMaxHandshakingPerAddress = 4;
inline constexpr std::chrono::milliseconds kAcceptErrorPause{100};

// The key of both admission tables: the peer's address text as the listener reports it,
// without an IPv6 zone, with an IPv4-mapped IPv6 address (::ffff:a.b.c.d) turned into the
// plain IPv4 address, so a client cannot double its limits by switching between the two
// forms. Nothing for a text that is not an address.
std::optional<net::IpAddress> admission_address(std::string_view peer_text);

// True only for a "direct" connection from a Global address: such a client may not pair.
// Relayed connections never are, whatever the relay's address. Labels: session_loop.h.
bool is_internet(std::string_view label, const net::IpAddress& peer);

// The rate window of one accept thread: address -> (window start, connections counted).
// Not thread-safe; each accept thread owns its own.
class RateWindow {
 public:
  // Drops every window that began 60 s ago or more (in whole seconds, so one 59.9 s old
  // stays), then counts this connection in its address's window. False for the 21st and
  // later connections of a window.
  bool admit(const net::IpAddress& address, SteadyClock::time_point now);

 private:
  struct Window {
    SteadyClock::time_point start;
    int count = 0;
  };
  std::map<net::IpAddress, Window> windows_;
};

class ActiveConnections;

// One live connection in the active-connection table; gives its count back when destroyed.
// Move-only; holds the table alive.
class ConnectionTicket {
 public:
  ConnectionTicket(ConnectionTicket&& other) noexcept = default;
  ConnectionTicket& operator=(ConnectionTicket&& other) noexcept;
  ConnectionTicket(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(const ConnectionTicket&) = delete;
  ~ConnectionTicket() { release(); }

  const net::IpAddress& address() const { return address_; }

  // The handshake succeeded: the connection leaves the handshake budget and stays an
  // ordinary live connection. Later calls do nothing.
  void handshake_done();

 private:
  friend class ActiveConnections;
  ConnectionTicket(std::shared_ptr<ActiveConnections> table, const net::IpAddress& address,
                   std::uint64_t serial)
      : table_(std::move(table)), address_(address), serial_(serial) {}
  void release();

  std::shared_ptr<ActiveConnections> table_;  // empty once released or moved from
  net::IpAddress address_;
  std::uint64_t serial_ = 0;  // its place in the handshake budget, oldest first
};

// The active-connection table: address -> live connections, entries at 0 removed.
// Thread-safe. Created through create() so tickets can keep it alive.
class ActiveConnections : public std::enable_shared_from_this<ActiveConnections> {
 public:
  static std::shared_ptr<ActiveConnections> create() {
    return std::shared_ptr<ActiveConnections>(new ActiveConnections());
  }
  ActiveConnections(const ActiveConnections&) = delete;
  ActiveConnections& operator=(const ActiveConnections&) = delete;

  // Ends a connection that is still in its handshake (shuts its socket down); called
  // without the table's lock held.
  using Evict = std::function<void()>;

  // Nothing when 48 connections are live in all or 8 from this address, or when 4 from
  // this address are still in their handshake; else one more, in its handshake. When 16 in
  // all are in their handshake, the oldest of them is evicted first (`evict` of its own
  // acquire) and leaves the budget.
  std::optional<ConnectionTicket> try_acquire(const net::IpAddress& address, Evict evict = {});

  int total() const;
  int live(const net::IpAddress& address) const;
  int handshaking() const;
  int handshaking(const net::IpAddress& address) const;

 private:
  friend class ConnectionTicket;
  ActiveConnections() = default;
  void release(const net::IpAddress& address, std::uint64_t serial);
  void finish_handshake(std::uint64_t serial);
  // Takes the connection out of the handshake budget; its Evict, or nothing when it was no
  // longer in it. Must hold mutex_.
  std::optional<Evict> leave_handshake_locked(std::uint64_t serial);

  struct Pending {
    net::IpAddress address;
    Evict evict;
  };

  mutable std::mutex mutex_;
  std::map<net::IpAddress, int> live_;         // guarded by mutex_; no entry holds 0
  int total_ = 0;                              // guarded by mutex_; the sum of live_
  std::map<std::uint64_t, Pending> pending_;   // guarded by mutex_; in the handshake, oldest first
  std::map<net::IpAddress, int> handshaking_;  // guarded by mutex_; pending_ per address, no 0
  std::uint64_t next_serial_ = 1;              // guarded by mutex_
};

// Steps 2 to 4 for one accept thread.
class Admission {
 public:
  Admission(std::shared_ptr<ActiveConnections> active, SteadyNow now)
      : active_(std::move(active)), now_(std::move(now)) {}

  // A ticket for an admitted connection; nothing for a refused one. A connection refused
  // by the live limits still counts in its rate window.
  // `evict` ends the connection while it is still in its handshake (try_acquire).
  std::optional<ConnectionTicket> admit(std::string_view peer_text,
                                        ActiveConnections::Evict evict = {});

 private:
  RateWindow window_;
  std::shared_ptr<ActiveConnections> active_;
  SteadyNow now_;
};

// Starts `body` on a new thread named `name`, detached. Error: "failed to spawn thread";
// the body is then destroyed unrun.
using ThreadStarter =
    std::function<std::expected<void, std::string>(std::string name, std::move_only_function<void()> body)>;
std::expected<void, std::string> start_detached_thread(std::string name, std::move_only_function<void()> body);

// Called by the connection thread once the handshake has succeeded.
using HandshakeDone = std::function<void()>;
// What the connection thread of an admitted connection runs.
using AdmittedHandler = std::function<void(proto::Socket socket, HandshakeDone done)>;

// The connection setup (connection_setup.h) with the label "direct".
AdmittedHandler direct_connection_handler(std::shared_ptr<HostState> state);

enum class AcceptOutcome { AcceptFailed, Refused, Started, StartFailed };

// One accept, the admission checks and the hand-over to a "vc-conn" thread. The ticket goes
// with the thread and is given back when the handler returns.
AcceptOutcome admit_one(proto::Listener& listener, Admission& admission, const AdmittedHandler& handle,
                        const ThreadStarter& start);

struct AcceptLoopOptions {
  ThreadStarter start = start_detached_thread;
  SteadyNow now = [] { return SteadyClock::now(); };
  std::function<void(std::chrono::milliseconds)> pause;  // empty: std::this_thread::sleep_for
};

// The accept thread's body; never returns.
[[noreturn]] void accept_loop(proto::Listener listener, std::shared_ptr<ActiveConnections> active,
                              AdmittedHandler handle, AcceptLoopOptions options = {});

}  // namespace pellux::host::session
