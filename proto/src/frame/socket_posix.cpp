// POSIX sockets (Linux). Every descriptor is created close-on-exec so helper programs the
// host starts never inherit a client connection.
#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>

#include "frame/socket.h"

namespace pellux::proto {
namespace {

ProtoError errno_error(int code) { return ProtoError::io(std::generic_category().message(code)); }
// Reads errno, so it has to run straight after the failed call. In a return statement the error is
// built before a local Socket's destructor calls close, which could overwrite errno.
ProtoError last_error() { return errno_error(errno); }

int fd_of(Socket::Native n) { return static_cast<int>(n); }

// Reads the current flags first and changes O_NONBLOCK alone, so the other status flags survive.
std::expected<void, ProtoError> set_nonblocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return std::unexpected(last_error());
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) < 0) return std::unexpected(last_error());
  return {};
}

// NI_NUMERICHOST formats the address without a reverse name lookup, so accept does not wait on
// DNS. A failure gives an empty string, and accept still hands out the connection.
std::string address_text(const sockaddr* sa, socklen_t len) {
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return host;
}

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// AF_UNSPEC asks for both IPv4 and IPv6 addresses; fixing the socket type and protocol avoids
// repeated entries for the same address. The list belongs to the returned pointer, so references
// into it are valid only while that pointer lives.
std::expected<AddrInfoPtr, ProtoError> resolve(std::string_view host, std::uint16_t port,
                                               int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  // A string_view need not end in a zero byte, which getaddrinfo requires, hence the copy.
  std::string host_z(host);
  std::string port_z = std::to_string(port);
  addrinfo* out = nullptr;
  int rc = ::getaddrinfo(host_z.c_str(), port_z.c_str(), &hints, &out);
  // EAI_SYSTEM means the real reason is in errno; the other codes have their own texts from
  // gai_strerror.
  if (rc == EAI_SYSTEM) return std::unexpected(last_error());
  if (rc != 0) return std::unexpected(ProtoError::io(::gai_strerror(rc)));
  return AddrInfoPtr(out);
}

// One connect attempt that gives up at the deadline; the socket is blocking again on success.
std::expected<Socket, ProtoError> connect_one(const addrinfo& ai,
                                              std::chrono::steady_clock::time_point deadline) {
  // The Socket owns the descriptor from here on, so each early return below closes it.
  Socket s(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol));
  if (!s.valid()) return std::unexpected(last_error());
  int fd = fd_of(s.native());
  // In non-blocking mode connect returns at once and the wait moves to poll, which can be bounded
  // by the deadline.
  if (auto r = set_nonblocking(fd, true); !r) return std::unexpected(r.error());
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    // After EINTR the connect goes on in the background just as with EINPROGRESS, so both wait
    // below; calling connect again would give EALREADY.
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(last_error());
    for (;;) {
      // Recomputed on each turn, so interrupted polls do not stretch the deadline. The cast drops
      // fractions: 0.4 ms left becomes 0 and counts as timed out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(ProtoError::io("timed out"));
      pollfd p{fd, POLLOUT, 0};
      // poll takes an int, so a longer wait is capped at INT_MAX milliseconds.
      int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      if (n == 0) return std::unexpected(ProtoError::io("timed out"));
      break;
    }
    // poll also wakes for a failed attempt, so being ready does not mean being connected. SO_ERROR
    // holds the outcome: 0 for success, otherwise the errno of the failure.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
      return std::unexpected(last_error());
    if (so_error != 0) return std::unexpected(errno_error(so_error));
  }
  // recv_some and send_all read EAGAIN as a time-out. A socket left non-blocking would report
  // "timed out" whenever no data is waiting yet.
  if (auto r = set_nonblocking(fd, false); !r) return std::unexpected(r.error());
  return s;
}

}  // namespace

void net_init() {}

// The old connection is closed before the new handle is taken. Without the self-check, a self-move
// would close the connection and leave the object empty.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

void Socket::close() {
  if (handle_ != kInvalid) {
    // Linux releases the descriptor even when close reports EINTR, so it is not retried.
    ::close(fd_of(handle_));
    handle_ = kInvalid;
  }
}

std::expected<std::size_t, ProtoError> Socket::recv_some(std::span<std::uint8_t> out) {
  for (;;) {
    ssize_t n = ::recv(fd_of(handle_), out.data(), out.size(), 0);
    // A short count is normal here; callers that need a fixed number of bytes loop, as recv_exact
    // does.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // SO_RCVTIMEO expiry is reported as EAGAIN / EWOULDBLOCK on a blocking socket.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(ProtoError::io("timed out"));
    return std::unexpected(last_error());
  }
}

std::expected<void, ProtoError> Socket::send_all(ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE here instead of killing the process.
    ssize_t n = ::send(fd_of(handle_), data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return std::unexpected(ProtoError::io("timed out"));
      return std::unexpected(last_error());
    }
    // Without this check a send that makes no progress would keep the loop running forever.
    if (n == 0) return std::unexpected(ProtoError::io("send wrote 0 bytes"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, ProtoError> Socket::set_recv_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  if (timeout.count() > 0) {
    // Splits the time into whole seconds and the rest in microseconds, as tv_usec must stay below
    // 1,000,000: 2500 ms gives 2 s and 500,000 us. A zero or negative time-out leaves tv at zero,
    // which means wait without limit.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  }
  if (::setsockopt(fd_of(handle_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    return std::unexpected(last_error());
  return {};
}

std::expected<void, ProtoError> Socket::set_nodelay(bool on) {
  int v = on ? 1 : 0;
  if (::setsockopt(fd_of(handle_), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0)
    return std::unexpected(last_error());
  return {};
}

// Acts on the connection, not on this descriptor alone, so handles made by duplicate are shut down
// too. The descriptor stays open until close.
void Socket::shutdown_both() {
  if (handle_ != kInvalid) ::shutdown(fd_of(handle_), SHUT_RDWR);
}

// Both descriptors refer to one open socket: options such as the receive time-out are shared, and
// closing one leaves the connection up until the other is closed as well. The close-on-exec flag
// belongs to each descriptor, so it is set again here, in the same step as the copy.
std::expected<Socket, ProtoError> Socket::duplicate() const {
  int fd = ::fcntl(fd_of(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  return Socket(fd);
}

std::expected<Socket, ProtoError> tcp_connect(std::string_view host, std::uint16_t port,
                                              std::chrono::milliseconds timeout) {
  // One deadline covers all addresses, and the time spent in resolve counts against it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto list = resolve(host, port, 0);
  if (!list) return std::unexpected(list.error());
  // Returned only if the list has no entries; otherwise the error of the last attempt replaces it.
  ProtoError last = ProtoError::io("no address");
  for (const addrinfo* ai = list->get(); ai != nullptr; ai = ai->ai_next) {
    auto s = connect_one(*ai, deadline);
    if (s) return s;
    last = s.error();
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  return std::unexpected(last);
}

std::expected<Listener, ProtoError> Listener::bind(std::string_view address, std::uint16_t port) {
  auto list = resolve(address, port, AI_PASSIVE);
  if (!list) return std::unexpected(list.error());
  // Only the first resolved address is bound. The reference points into the list, which therefore
  // has to outlive its uses below.
  const addrinfo& ai = *list->get();
  Listener l;
  l.socket_ = Socket(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol));
  if (!l.socket_.valid()) return std::unexpected(last_error());
  int fd = fd_of(l.socket_.native());
  int on = 1;
  // Lets the host rebind its port at once after a restart while old connections linger
  // in TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return std::unexpected(last_error());
  // An IPv6 listener takes IPv6 only, so a separate IPv4 listener can share the port.
  if (ai.ai_family == AF_INET6 &&
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
    return std::unexpected(last_error());
  if (::bind(fd, ai.ai_addr, ai.ai_addrlen) != 0) return std::unexpected(last_error());
  if (::listen(fd, SOMAXCONN) != 0) return std::unexpected(last_error());
  // Asks the system for the bound address, because with port 0 the real port is known only after
  // bind. sockaddr_storage has room for either address family.
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
    return std::unexpected(last_error());
  // The port field is in network byte order: port 8080 is stored as the bytes 1F 90.
  l.port_ = ntohs(local.ss_family == AF_INET6
                      ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                      : reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  return l;
}

std::expected<std::pair<Socket, std::string>, ProtoError> Listener::accept() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // accept4 sets close-on-exec as it creates the descriptor, leaving no gap in which another
    // thread could start a program that inherits it.
    int fd = ::accept4(fd_of(socket_.native()), reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_CLOEXEC);
    if (fd < 0) {
      // ECONNABORTED: the client gave up while queued; wait for the next one.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::unexpected(last_error());
    }
    // Wrapped before the address text is built, so the descriptor is closed if that step throws.
    Socket s(fd);
    return std::pair{std::move(s), address_text(reinterpret_cast<sockaddr*>(&peer), len)};
  }
}

}  // namespace pellux::proto
