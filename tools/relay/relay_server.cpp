#include "relay_server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <asio.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "common/thread_name.h"
#include "crypto/crypto.h"
#include "relay_lines.h"

namespace pellux::relay {

using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using SteadyTimer = asio::steady_timer;

namespace {

// Lines queued for a host that does not read them: past this the host is dropped rather
// than the relay's memory growing.
constexpr std::size_t kMaxQueuedLines = 64;
// How long a host's control connection may take to accept its last error line.
constexpr std::chrono::seconds kErrorLineTime{5};

std::string default_log_line(std::string_view text) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return fmt::format("[{}.{:03}] {}\n", ms / 1000, ms % 1000, text);
}

std::string address_text(const tcp::socket& socket) {
  asio::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "?";
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

bool is_loopback(const std::string& address) {
  asio::error_code ec;
  const auto a = asio::ip::make_address(address, ec);
  return !ec && a.is_loopback();
}

// The I/O pool's size: as configured, or one thread per CPU this process may run on.
std::size_t io_threads(std::size_t configured) {
  if (configured > 0) return configured;
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string random_session_id() {
  proto::Bytes bytes(16);
  proto::crypto::random_bytes(bytes);
  return proto::hex_lower(bytes);
}

}  // namespace

std::string status_json(const RelayStatus& s) {
  nlohmann::json j = nlohmann::json::object();
  j["connections"] = s.connections;
  j["copied"] = s.copied;
  j["hosts"] = s.hosts;
  j["pending"] = s.pending;
  j["registry"] = s.registry;
  j["sessions"] = s.sessions;
  return j.dump();
}

class Connection;
class HostControl;

// Everything the connections share. Its lock guards the maps and counters below and is held
// for a look-up or an update only, never across I/O or a registry call.
struct RelayServer::Core {
  RelayConfig config;
  std::unique_ptr<Registry> registry;
  std::uint16_t port = 0;
  std::string advertise;

  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<HostControl>> hosts;         // guarded by mutex
  std::map<std::string, std::string> host_keys;                      // id → key; guarded by mutex
  std::map<std::string, std::shared_ptr<Connection>> pending;        // session id → client; guarded
  std::map<std::string, std::size_t> per_address;                    // guarded by mutex
  std::map<std::string, std::size_t> sessions_per_host;              // live and pending; guarded
  std::size_t connections = 0;                                       // guarded by mutex
  std::size_t live_sessions = 0;                                     // guarded by mutex
  std::string registry_state;                                        // guarded by mutex
  std::atomic<std::uint64_t> copied{0};
  std::atomic<bool> stopped{false};

  // Declared after the state above, so that the handlers and connections that the
  // contexts destroy at the end still find it.
  asio::io_context io;
  asio::io_context registry_io;  // run by the one registry thread
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> registry_work;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  std::unique_ptr<SteadyTimer> renew_timer;
  std::unique_ptr<SteadyTimer> status_timer;

  void log(std::string_view text) const {
    if (config.log) {
      config.log(text);
    } else {
      const std::string line = default_log_line(text);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }

  // The registry call on the registry thread, its result handed to `done` on `strand`.
  template <typename Call, typename Done>
  void on_registry(Strand strand, Call call, Done done) {
    asio::post(registry_io, [self = this, strand, call = std::move(call), done = std::move(done)]() mutable {
      auto result = call(*self->registry);
      asio::post(strand, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
  }

  void accept();
  void schedule_renew();
  void schedule_status();
  RelayStatus status() const {
    std::lock_guard lock(mutex);
    RelayStatus s;
    s.connections = connections;
    s.hosts = hosts.size();
    s.pending = pending.size();
    s.sessions = live_sessions;
    s.copied = copied.load();
    s.registry = registry_state;
    return s;
  }
};

using Core = RelayServer::Core;

// A connection's place in the per-address and total counts, given back when it ends.
class AddressTicket {
 public:
  AddressTicket(Core* core, std::string address) : core_(core), address_(std::move(address)) {}
  AddressTicket(const AddressTicket&) = delete;
  AddressTicket& operator=(const AddressTicket&) = delete;
  ~AddressTicket() {
    std::lock_guard lock(core_->mutex);
    --core_->connections;
    auto it = core_->per_address.find(address_);
    if (it != core_->per_address.end() && --it->second == 0) core_->per_address.erase(it);
  }
  const std::string& address() const { return address_; }

 private:
  Core* core_;
  std::string address_;
};

// A place among a host's announced and live sessions.
class HostSlot {
 public:
  HostSlot(Core* core, std::string host_id) : core_(core), host_id_(std::move(host_id)) {}
  HostSlot(const HostSlot&) = delete;
  HostSlot& operator=(const HostSlot&) = delete;
  ~HostSlot() {
    std::lock_guard lock(core_->mutex);
    auto it = core_->sessions_per_host.find(host_id_);
    if (it != core_->sessions_per_host.end() && --it->second == 0) core_->sessions_per_host.erase(it);
  }

 private:
  Core* core_;
  std::string host_id_;
};

#ifdef __linux__
// A kernel pipe for one direction of a relayed session: splice(2) moves the bytes from one
// socket into it and out to the other without copying them through the relay's memory.
class KernelPipe {
 public:
  KernelPipe() = default;
  KernelPipe(const KernelPipe&) = delete;
  KernelPipe& operator=(const KernelPipe&) = delete;
  ~KernelPipe() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  // False when the process has no descriptors left; the session then copies in user space.
  bool open(std::size_t capacity) {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // The default capacity is 64 KiB; a larger one (up to the system's pipe-max-size) lets
    // one splice move more per wake-up. A refusal keeps the default.
    if (capacity > 64 * 1024) (void)::fcntl(fds_[1], F_SETPIPE_SZ, static_cast<int>(capacity));
    const int got = ::fcntl(fds_[1], F_GETPIPE_SZ);
    capacity_ = got > 0 ? static_cast<std::size_t>(got) : 64 * 1024;
    return true;
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  std::size_t capacity() const { return capacity_; }

 private:
  int fds_[2] = {-1, -1};
  std::size_t capacity_ = 0;
};
#endif

// A relayed session: both sockets on one strand, bytes copied both ways. On Linux each
// direction splices through a kernel pipe; elsewhere (or without descriptors for the pipes)
// it reads into a buffer and writes it out. Either way the next read waits until what was
// read is written: a slow reader slows its writer and the relay holds at most one buffer
// (or one pipe) per direction.
class Pipe : public std::enable_shared_from_this<Pipe> {
 public:
  Pipe(Core* core, tcp::socket client, tcp::socket host, std::string to_client_first,
       std::string to_host_first, std::unique_ptr<AddressTicket> client_ticket,
       std::unique_ptr<AddressTicket> host_ticket, std::unique_ptr<HostSlot> slot)
      : core_(core),
        strand_(asio::make_strand(core_->io)),
        client_(std::move(client)),
        host_(std::move(host)),
        client_ticket_(std::move(client_ticket)),
        host_ticket_(std::move(host_ticket)),
        slot_(std::move(slot)) {
    // to the client: ok and what the host sent early; to the host likewise.
    dirs_[0].first = std::move(to_host_first);
    dirs_[1].first = std::move(to_client_first);
    {
      std::lock_guard lock(core_->mutex);
      ++core_->live_sessions;
    }
  }
  ~Pipe() {
    std::lock_guard lock(core_->mutex);
    --core_->live_sessions;
  }

  void start() {
    asio::post(strand_, [self = shared_from_this()] {
      self->first_write(0);
      self->first_write(1);
    });
  }

 private:
  struct Direction {
    std::string first;  // written before anything read from the other side
    std::vector<char> buffer;
#ifdef __linux__
    KernelPipe pipe;
    bool spliced = false;
    std::size_t in_pipe = 0;  // bytes read into the pipe and not yet written out
#endif
    bool done = false;
  };
  // Direction 0: client → host; direction 1: host → client.
  tcp::socket& from(int d) { return d == 0 ? client_ : host_; }
  tcp::socket& to(int d) { return d == 0 ? host_ : client_; }

  void first_write(int d) {
#ifdef __linux__
    asio::error_code blocking;
    from(d).native_non_blocking(true, blocking);
    if (!blocking) to(d).native_non_blocking(true, blocking);
    dirs_[d].spliced = core_->config.kernel_pipes && !blocking && dirs_[d].pipe.open(core_->config.pipe_buffer);
    if (!dirs_[d].spliced) dirs_[d].buffer.resize(core_->config.pipe_buffer);
#else
    dirs_[d].buffer.resize(core_->config.pipe_buffer);
#endif
    asio::async_write(to(d), asio::buffer(dirs_[d].first),
                      asio::bind_executor(strand_, [self = shared_from_this(), d](asio::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        self->dirs_[d].first.clear();
                        self->dirs_[d].first.shrink_to_fit();
#ifdef __linux__
                        if (self->dirs_[d].spliced) return self->pump(d);
#endif
                        self->read(d);
                      }));
  }

  // The end of one direction: the other side learns it with a half close; the session ends
  // when both directions are done.
  void ended(int d) {
    asio::error_code ignored;
    to(d).shutdown(tcp::socket::shutdown_send, ignored);
    dirs_[d].done = true;
    if (dirs_[1 - d].done) close();
  }

#ifdef __linux__
  // Moves what the sockets have without blocking: socket → pipe while the pipe is empty,
  // pipe → socket until it is; waits for readiness where the kernel says "again". After a
  // few rounds it yields the thread to the other sessions.
  void pump(int d) {
    auto& dir = dirs_[d];
    const int source = from(d).native_handle();
    const int sink = to(d).native_handle();
    for (int round = 0; round < 16; ++round) {
      if (dir.in_pipe == 0) {
        const ssize_t n = ::splice(source, nullptr, dir.pipe.write_end(), nullptr, dir.pipe.capacity(),
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n == 0) return ended(d);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN) return wait(d, tcp::socket::wait_read);
          return close();
        }
        dir.in_pipe = static_cast<std::size_t>(n);
      }
      const ssize_t m = ::splice(dir.pipe.read_end(), nullptr, sink, nullptr, dir.in_pipe,
                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (m < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return wait(d, tcp::socket::wait_write);
        return close();
      }
      dir.in_pipe -= static_cast<std::size_t>(m);
      core_->copied.fetch_add(static_cast<std::uint64_t>(m));
    }
    asio::post(strand_, [self = shared_from_this(), d] { self->pump(d); });
  }

  void wait(int d, tcp::socket::wait_type what) {
    tcp::socket& socket = what == tcp::socket::wait_read ? from(d) : to(d);
    socket.async_wait(what, asio::bind_executor(strand_, [self = shared_from_this(), d](asio::error_code ec) {
                        if (ec) return self->close();
                        self->pump(d);
                      }));
  }
#endif

  void read(int d) {
    from(d).async_read_some(
        asio::buffer(dirs_[d].buffer),
        asio::bind_executor(strand_, [self = shared_from_this(), d](asio::error_code ec, std::size_t n) {
          if (ec == asio::error::eof) return self->ended(d);
          if (ec) return self->close();
          self->write(d, n);
        }));
  }

  void write(int d, std::size_t n) {
    asio::async_write(to(d), asio::buffer(dirs_[d].buffer.data(), n),
                      asio::bind_executor(strand_, [self = shared_from_this(), d](asio::error_code ec, std::size_t written) {
                        if (ec) return self->close();
                        self->core_->copied.fetch_add(written);
                        self->read(d);
                      }));
  }

  void close() {
    asio::error_code ignored;
    client_.close(ignored);
    host_.close(ignored);
  }

  Core* core_;
  Strand strand_;
  tcp::socket client_;
  tcp::socket host_;
  Direction dirs_[2];
  std::unique_ptr<AddressTicket> client_ticket_;
  std::unique_ptr<AddressTicket> host_ticket_;
  std::unique_ptr<HostSlot> slot_;
};

// A host's registered control connection.
class HostControl : public std::enable_shared_from_this<HostControl> {
 public:
  HostControl(Core* core, Strand strand, tcp::socket socket, std::string leftover,
              HostRegistration registration, std::unique_ptr<AddressTicket> ticket)
      : core_(core),
        strand_(std::move(strand)),
        socket_(std::move(socket)),
        buffer_(std::move(leftover)),
        registration_(std::move(registration)),
        ticket_(std::move(ticket)),
        timer_(strand_),
        ping_timer_(strand_) {}

  const std::string& host_id() const { return registration_.host_id; }

  // Challenge, proof, claim, "registered", then pings and lines until the end.
  void start() {
    nonce_.resize(kNonceSize);
    proto::crypto::random_bytes(nonce_);
    send(challenge_line(nonce_));
    arm(core_->config.proof_timeout);
    read_line([self = shared_from_this()](std::string line) { self->on_proof(line); });
  }

  // From any thread: tells the host about a client waiting for it.
  void announce(const std::string& session) {
    asio::post(strand_, [self = shared_from_this(), session] { self->send(incoming_line(session)); });
  }

  // From any thread: ends the connection with `code` (another registration took its place).
  void refuse(std::string_view code) {
    asio::post(strand_, [self = shared_from_this(), code = std::string(code)] { self->end(code); });
  }

 private:
  void arm(std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
      if (!ec) self->end(code::kTimeout);
    });
  }

  template <typename Handler>
  void read_line(Handler handler) {
    asio::async_read_until(
        socket_, asio::dynamic_buffer(buffer_, kMaxLine + 1), '\n',
        asio::bind_executor(strand_, [self = shared_from_this(), handler = std::move(handler)](asio::error_code ec,
                                                                                                 std::size_t n) mutable {
          if (ec == asio::error::not_found) return self->end(code::kLineTooLong);
          if (ec) return self->finish();
          std::string line = self->buffer_.substr(0, n - 1);
          self->buffer_.erase(0, n);
          handler(std::move(line));
        }));
  }

  void on_proof(const std::string& line) {
    if (auto proved = check_proof(line, registration_.key, nonce_); !proved) {
      core_->log(fmt::format("host {} from {} refused: {}", host_id(), ticket_->address(), proved.error()));
      return end(proved.error());
    }
    nonce_.clear();  // one proof per nonce
    core_->on_registry(
        strand_,
        [id = host_id(), key = registration_.key_text, relay = core_->advertise](Registry& r) {
          return r.claim(id, key, relay);
        },
        [self = shared_from_this()](std::expected<void, ClaimError> claimed) { self->on_claimed(claimed); });
  }

  void on_claimed(std::expected<void, ClaimError> claimed) {
    if (ended_) return;
    if (!claimed && claimed.error() == ClaimError::IdTaken) {
      core_->log(fmt::format("host {} from {} refused: {}", host_id(), ticket_->address(), code::kIdTaken));
      return end(code::kIdTaken);
    }
    if (!claimed) core_->log(fmt::format("host {}: registry unavailable, serving it here only", host_id()));
    std::shared_ptr<HostControl> previous;
    {
      std::lock_guard lock(core_->mutex);
      auto& slot = core_->hosts[host_id()];
      previous = std::exchange(slot, shared_from_this());
      core_->host_keys[host_id()] = registration_.key_text;
      registered_ = true;
    }
    if (previous) previous->refuse(code::kReplaced);
    core_->log(fmt::format("host {} registered from {}", host_id(), ticket_->address()));
    send(registered_line());
    timer_.cancel();
    last_line_ = std::chrono::steady_clock::now();
    schedule_ping();
    serve();
  }

  void serve() {
    read_line([self = shared_from_this()](std::string line) {
      self->last_line_ = std::chrono::steady_clock::now();
      const auto type = line_type(line);
      if (type && *type == "proof") return self->end(code::kUnexpected);
      self->serve();  // pongs and anything else: the host is alive
    });
  }

  void schedule_ping() {
    ping_timer_.expires_after(core_->config.ping_interval);
    ping_timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
      if (ec || self->ended_) return;
      if (std::chrono::steady_clock::now() - self->last_line_ > self->core_->config.host_silence) {
        return self->end(code::kTimeout);
      }
      self->send(ping_line());
      self->schedule_ping();
    });
  }

  void send(std::string line) {
    if (ended_ || closing_) return;
    if (queue_.size() >= kMaxQueuedLines) return end(code::kBusy);
    queue_.push_back(std::move(line));
    if (queue_.size() == 1) write_next();
  }

  void write_next() {
    asio::async_write(socket_, asio::buffer(queue_.front()),
                      asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code ec, std::size_t) {
                        if (ec) return self->finish();
                        self->queue_.pop_front();
                        if (!self->queue_.empty()) self->write_next();
                        if (self->closing_ && self->queue_.empty()) self->finish();
                      }));
  }

  // Sends the error line after the lines already queued (never beside a write in flight: two
  // writes on one socket at once would interleave, and the one in flight still uses its
  // line), then closes. A host that does not take them within kErrorLineTime is closed
  // without them.
  void end(std::string_view error) {
    if (ended_ || closing_) return;
    closing_ = true;
    const bool writing = !queue_.empty();
    queue_.push_back(error_line(error));
    timer_.expires_after(kErrorLineTime);
    timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
      if (!ec) self->finish();
    });
    if (!writing) write_next();
  }

  void finish() {
    if (ended_) return;
    ended_ = true;
    timer_.cancel();
    ping_timer_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
    bool was_ours = false;
    {
      std::lock_guard lock(core_->mutex);
      auto it = core_->hosts.find(host_id());
      if (it != core_->hosts.end() && it->second.get() == this) {
        core_->hosts.erase(it);
        core_->host_keys.erase(host_id());
        was_ours = true;
      }
    }
    if (was_ours) {
      core_->log(fmt::format("host {} left", host_id()));
      asio::post(core_->registry_io, [core = core_, id = host_id()] { core->registry->release(id, core->advertise); });
    }
  }

  Core* core_;
  Strand strand_;
  tcp::socket socket_;
  std::string buffer_;
  HostRegistration registration_;
  std::unique_ptr<AddressTicket> ticket_;
  SteadyTimer timer_;
  SteadyTimer ping_timer_;
  proto::Bytes nonce_;
  std::deque<std::string> queue_;
  std::chrono::steady_clock::time_point last_line_{};
  bool registered_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

// A new connection until its first line says what it is; a client then waits here for its
// host.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Core* core, tcp::socket socket, std::unique_ptr<AddressTicket> ticket)
      : core_(core),
        strand_(asio::make_strand(core_->io)),
        socket_(std::move(socket)),
        ticket_(std::move(ticket)),
        timer_(strand_) {}

  void start() {
    asio::post(strand_, [self = shared_from_this()] {
      self->timer_.expires_after(self->core_->config.first_line_timeout);
      self->timer_.async_wait([self](asio::error_code ec) {
        if (!ec) self->refuse(code::kTimeout);
      });
      asio::async_read_until(self->socket_, asio::dynamic_buffer(self->buffer_, kMaxLine + 1), '\n',
                             asio::bind_executor(self->strand_, [self](asio::error_code e, std::size_t n) {
                               self->on_first_line(e, n);
                             }));
    });
  }

  // From the host-data side: the host is here. Runs on this connection's strand.
  void paired(tcp::socket host, std::string host_leftover, std::unique_ptr<AddressTicket> host_ticket) {
    asio::post(strand_, [self = shared_from_this(), host = std::move(host), host_leftover = std::move(host_leftover),
                         host_ticket = std::move(host_ticket)]() mutable {
      self->timer_.cancel();
      if (self->done_) return;  // cannot happen: the pending entry was taken by one side only
      self->done_ = true;
      auto pipe = std::make_shared<Pipe>(self->core_, std::move(self->socket_), std::move(host),
                                         ok_line() + host_leftover, ok_line() + self->buffer_,
                                         std::move(self->ticket_), std::move(host_ticket), std::move(self->slot_));
      self->core_->log(fmt::format("session {} for host {} paired", self->session_, self->host_id_));
      pipe->start();
    });
  }

 private:
  void on_first_line(asio::error_code ec, std::size_t n) {
    if (done_) return;
    if (ec == asio::error::not_found) return refuse(code::kLineTooLong);
    if (ec) return close();
    const std::string line = buffer_.substr(0, n - 1);
    buffer_.erase(0, n);
    auto first = parse_first_line(line);
    if (!first) {
      core_->log(fmt::format("connection from {} refused: {}", ticket_->address(), first.error()));
      return refuse(first.error());
    }
    if (auto* registration = std::get_if<HostRegistration>(&*first)) return become_host(std::move(*registration));
    if (auto* data = std::get_if<HostData>(&*first)) return host_data(data->session);
    if (auto* client = std::get_if<ClientRequest>(&*first)) return client_wants(client->host_id);
    return send_status();
  }

  void become_host(HostRegistration registration) {
    timer_.cancel();
    done_ = true;
    auto host = std::make_shared<HostControl>(core_, strand_, std::move(socket_), std::move(buffer_),
                                              std::move(registration), std::move(ticket_));
    host->start();
  }

  void host_data(const std::string& session) {
    std::shared_ptr<Connection> client;
    {
      std::lock_guard lock(core_->mutex);
      auto it = core_->pending.find(session);
      if (it != core_->pending.end()) {
        client = std::move(it->second);
        core_->pending.erase(it);
      }
    }
    if (!client) {
      core_->log(fmt::format("data connection from {} refused: {}", ticket_->address(), code::kUnknownSession));
      return refuse(code::kUnknownSession);
    }
    timer_.cancel();
    done_ = true;
    client->paired(std::move(socket_), std::move(buffer_), std::move(ticket_));
  }

  void client_wants(const std::string& host_id) {
    host_id_ = host_id;
    std::shared_ptr<HostControl> host;
    {
      std::lock_guard lock(core_->mutex);
      auto it = core_->hosts.find(host_id);
      if (it != core_->hosts.end()) host = it->second;
    }
    if (!host) {
      // Not here: the registry knows whether another relay holds it.
      core_->on_registry(
          strand_, [host_id](Registry& r) { return r.lookup(host_id); },
          [self = shared_from_this()](std::expected<std::optional<std::string>, ClaimError> holder) {
            if (self->done_) return;
            if (holder && *holder && **holder != self->core_->advertise) {
              self->core_->log(fmt::format("client from {} for host {} sent to {}", self->ticket_->address(),
                                           self->host_id_, **holder));
              return self->say_and_close(redirect_line(**holder));
            }
            self->core_->log(fmt::format("client from {} for host {} refused: {}", self->ticket_->address(),
                                         self->host_id_, code::kHostOffline));
            self->refuse(code::kHostOffline);
          });
      return;
    }
    // A place among the host's sessions, and a pending entry under a fresh session id.
    session_ = random_session_id();
    {
      std::lock_guard lock(core_->mutex);
      std::size_t& count = core_->sessions_per_host[host_id];
      std::size_t waiting = 0;
      for (const auto& [id, c] : core_->pending) waiting += c->host_id_ == host_id ? 1 : 0;
      if (count >= core_->config.max_sessions_per_host || waiting >= core_->config.max_pending_per_host) {
        if (count == 0) core_->sessions_per_host.erase(host_id);
        session_.clear();
      } else {
        ++count;
        core_->pending[session_] = shared_from_this();
      }
    }
    if (session_.empty()) return refuse(code::kBusy);
    slot_ = std::make_unique<HostSlot>(core_, host_id);
    // The host gets the pairing time-out from here on.
    timer_.expires_after(core_->config.pair_timeout);
    timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
      if (ec) return;
      bool mine = false;
      {
        std::lock_guard lock(self->core_->mutex);
        mine = self->core_->pending.erase(self->session_) > 0;
      }
      if (mine) self->refuse(code::kHostTimeout);
    });
    host->announce(session_);
  }

  void send_status() {
    if (!is_loopback(ticket_->address())) return refuse(code::kForbidden);
    RelayStatus status = core_->status();
    say_and_close(status_json(status) + "\n");
  }

  void refuse(std::string_view code) { say_and_close(error_line(code)); }

  void say_and_close(std::string line) {
    if (done_) return;
    done_ = true;
    timer_.cancel();
    reply_ = std::move(line);
    asio::async_write(socket_, asio::buffer(reply_),
                      asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code, std::size_t) {
                        self->close();
                      }));
  }

  void close() {
    done_ = true;
    asio::error_code ignored;
    socket_.close(ignored);
  }

  Core* core_;
  Strand strand_;
  tcp::socket socket_;
  std::unique_ptr<AddressTicket> ticket_;
  SteadyTimer timer_;
  std::string buffer_;
  std::string reply_;
  std::string host_id_;
  std::string session_;
  std::unique_ptr<HostSlot> slot_;
  bool done_ = false;
};

void Core::accept() {
  acceptor.async_accept(asio::make_strand(io), [self = this](asio::error_code ec, tcp::socket socket) {
    if (self->stopped) return;
    if (!ec) {
      const std::string address = address_text(socket);
      bool admitted = false;
      {
        std::lock_guard lock(self->mutex);
        std::size_t& count = self->per_address[address];
        if (self->connections < self->config.max_connections && count < self->config.max_per_address) {
          ++count;
          ++self->connections;
          admitted = true;
        } else if (count == 0) {
          self->per_address.erase(address);
        }
      }
      if (admitted) {
        // A session's small records (input, acknowledgements) must not wait for Nagle's
        // algorithm on either hop: the relay adds no delay of its own.
        asio::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto ticket = std::make_unique<AddressTicket>(self, address);
        std::make_shared<Connection>(self, std::move(socket), std::move(ticket))->start();
      } else {
        // Over a limit: one refusal line if the socket takes it at once, never a wait.
        asio::error_code ignored;
        socket.non_blocking(true, ignored);
        const std::string line = error_line(code::kBusy);
        socket.write_some(asio::buffer(line), ignored);
        socket.close(ignored);
      }
    } else if (ec == asio::error::no_descriptors) {
      // Out of file descriptors: pause a little rather than spin on the error.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    self->accept();
  });
}

void Core::schedule_renew() {
  renew_timer->expires_after(config.renew_interval);
  renew_timer->async_wait([self = this](asio::error_code ec) {
    if (ec || self->stopped) return;
    std::vector<Held> held;
    {
      std::lock_guard lock(self->mutex);
      held.reserve(self->host_keys.size());
      for (const auto& [id, key] : self->host_keys) held.push_back({id, key});
    }
    asio::post(self->registry_io, [self, held = std::move(held)] {
      self->registry->renew(held, self->advertise);
      const std::string state = self->registry->state();
      std::lock_guard lock(self->mutex);
      self->registry_state = state;
    });
    self->schedule_renew();
  });
}

void Core::schedule_status() {
  status_timer->expires_after(config.status_interval);
  status_timer->async_wait([self = this](asio::error_code ec) {
    if (ec || self->stopped) return;
    const RelayStatus s = self->status();
    self->log(fmt::format("status: hosts={} sessions={} pending={} connections={} copied={} registry={}", s.hosts,
                          s.sessions, s.pending, s.connections, s.copied, s.registry));
    self->schedule_status();
  });
}

std::expected<std::unique_ptr<RelayServer>, std::string> RelayServer::start(RelayConfig config,
                                                                           std::unique_ptr<Registry> registry) {
  auto core = std::make_unique<Core>();
  core->config = std::move(config);
  core->registry = std::move(registry);
  asio::error_code ec;
  const auto address = asio::ip::make_address(core->config.listen_address, ec);
  if (ec) return std::unexpected("bad listen address `" + core->config.listen_address + "`");
  const tcp::endpoint endpoint(address, core->config.listen_port);
  core->acceptor.open(endpoint.protocol(), ec);
  if (!ec) core->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) core->acceptor.bind(endpoint, ec);
  if (!ec) core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("cannot listen on {}:{}: {}", core->config.listen_address, core->config.listen_port, ec.message()));
  }
  core->port = core->acceptor.local_endpoint().port();
  core->advertise = core->config.advertise.empty()
                        ? (address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), core->port)
                                           : fmt::format("{}:{}", address.to_string(), core->port))
                        : core->config.advertise;
  core->registry_state = core->registry->state();
  core->work.emplace(core->io.get_executor());
  core->registry_work.emplace(core->registry_io.get_executor());
  core->renew_timer = std::make_unique<SteadyTimer>(core->io);
  core->status_timer = std::make_unique<SteadyTimer>(core->io);
  core->accept();
  core->schedule_renew();
  core->schedule_status();
  try {
    core->threads.emplace_back([c = core.get()] {
      proto::set_current_thread_name("vc-relay-registry");
      c->registry_io.run();
    });
    for (std::size_t i = 0; i < io_threads(core->config.threads); ++i) {
      core->threads.emplace_back([c = core.get()] {
        proto::set_current_thread_name("vc-relay-io");
        c->io.run();
      });
    }
  } catch (const std::system_error& e) {
    core->stopped = true;
    core->io.stop();
    core->registry_io.stop();
    for (auto& t : core->threads) t.join();
    return std::unexpected(std::string("failed to spawn thread: ") + e.what());
  }
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(core)));
}

RelayServer::RelayServer(std::unique_ptr<Core> core) : core_(std::move(core)) {}

RelayServer::~RelayServer() { stop(); }

std::uint16_t RelayServer::port() const { return core_->port; }
const std::string& RelayServer::advertise() const { return core_->advertise; }
RelayStatus RelayServer::status() const { return core_->status(); }

void RelayServer::stop() {
  if (core_->stopped.exchange(true)) return;
  core_->io.stop();
  core_->registry_io.stop();
  for (auto& t : core_->threads) t.join();
  core_->threads.clear();
  // The connections still listed end here; those that only handlers hold end with the
  // contexts, when the core goes.
  std::map<std::string, std::shared_ptr<HostControl>> hosts;
  std::map<std::string, std::shared_ptr<Connection>> pending;
  {
    std::lock_guard lock(core_->mutex);
    hosts.swap(core_->hosts);
    pending.swap(core_->pending);
  }
}

}  // namespace pellux::relay
