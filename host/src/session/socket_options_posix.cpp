// Linux socket options of a client connection.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <system_error>

#include "session/socket_options.h"

namespace pellux::host::session {
namespace {

// Sets and reads keep-alive and blocking time-outs on a connected Linux socket, and turns its two
// end addresses into numeric text. The public functions build on small wrappers around setsockopt
// and getsockopt, and a failed system call comes back as a ProtoError carrying the system's
// message for errno. Because errno is overwritten by later calls, this helper has to run straight
// after the call that failed. No state is kept between calls, and the descriptor is only borrowed
// from the Socket, never closed here.
proto::ProtoError last_error() { return proto::ProtoError::io(std::generic_category().message(errno)); }

int fd_of(const proto::Socket& socket) { return static_cast<int>(socket.native()); }

std::expected<void, proto::ProtoError> set_int(const proto::Socket& socket, int level, int name, int value) {
  if (::setsockopt(fd_of(socket), level, name, &value, sizeof value) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<int, proto::ProtoError> get_int(const proto::Socket& socket, int level, int name) {
  int value = 0;
  socklen_t len = sizeof value;
  if (::getsockopt(fd_of(socket), level, name, &value, &len) != 0) return std::unexpected(last_error());
  return value;
}

std::expected<void, proto::ProtoError> set_timeout(const proto::Socket& socket, int name) {
  // A zero timeval means "no time-out" to the kernel, not "return at once".
  timeval none{};
  if (::setsockopt(fd_of(socket), SOL_SOCKET, name, &none, sizeof none) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::chrono::milliseconds, proto::ProtoError> get_timeout(const proto::Socket& socket, int name) {
  timeval tv{};
  socklen_t len = sizeof tv;
  if (::getsockopt(fd_of(socket), SOL_SOCKET, name, &tv, &len) != 0) return std::unexpected(last_error());
  // Seconds are widened before the multiplication so that a narrow time_t cannot overflow.
  // Microseconds are cut to whole milliseconds: 1 s and 500,000 µs give 1 * 1000 + 500 = 1500 ms.
  return std::chrono::milliseconds(static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
}

}  // namespace

// Stops at the first option the kernel refuses; those set before it stay in force, so an error can
// leave keep-alive on with part of the old timing.
std::expected<void, proto::ProtoError> set_keepalive(const proto::Socket& socket, const KeepAlive& timing) {
  if (auto r = set_int(socket, SOL_SOCKET, SO_KEEPALIVE, 1); !r) return r;
  if (auto r = set_int(socket, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(timing.idle.count())); !r) return r;
  if (auto r = set_int(socket, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(timing.interval.count())); !r) return r;
  return set_int(socket, IPPROTO_TCP, TCP_KEEPCNT, timing.count);
}

// One unreadable option fails the whole read, so on success the timing is always present here. It
// is filled in even when keep-alive is off, so check `enabled` before relying on it.
std::expected<KeepAliveState, proto::ProtoError> read_keepalive(const proto::Socket& socket) {
  auto enabled = get_int(socket, SOL_SOCKET, SO_KEEPALIVE);
  if (!enabled) return std::unexpected(enabled.error());
  auto idle = get_int(socket, IPPROTO_TCP, TCP_KEEPIDLE);
  if (!idle) return std::unexpected(idle.error());
  auto interval = get_int(socket, IPPROTO_TCP, TCP_KEEPINTVL);
  if (!interval) return std::unexpected(interval.error());
  auto count = get_int(socket, IPPROTO_TCP, TCP_KEEPCNT);
  if (!count) return std::unexpected(count.error());
  return KeepAliveState{*enabled != 0,
                        KeepAlive{std::chrono::seconds(*idle), std::chrono::seconds(*interval), *count}};
}

// If the send side fails, the receive time-out has already been removed.
std::expected<void, proto::ProtoError> clear_timeouts(const proto::Socket& socket) {
  if (auto r = set_timeout(socket, SO_RCVTIMEO); !r) return r;
  return set_timeout(socket, SO_SNDTIMEO);
}

std::expected<SocketTimeouts, proto::ProtoError> read_timeouts(const proto::Socket& socket) {
  auto receive = get_timeout(socket, SO_RCVTIMEO);
  if (!receive) return std::unexpected(receive.error());
  auto send = get_timeout(socket, SO_SNDTIMEO);
  if (!send) return std::unexpected(send.error());
  return SocketTimeouts{*receive, *send};
}

std::expected<std::string, proto::ProtoError> peer_address_text(const proto::Socket& socket) {
  sockaddr_storage peer{};
  // Goes in as the buffer's capacity and comes back as the address's real size, which getnameinfo
  // needs to tell IPv4 from IPv6 lengths.
  socklen_t len = sizeof peer;
  if (::getpeername(fd_of(socket), reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
    return std::unexpected(last_error());
  }
  char host[NI_MAXHOST] = {};
  // NI_NUMERICHOST prevents a name lookup, which could block; the null service buffer leaves the
  // port out.
  const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), len, host, sizeof host, nullptr, 0,
                               NI_NUMERICHOST);
  // getnameinfo reports through its return code, so the text comes from gai_strerror instead of
  // last_error.
  if (rc != 0) return std::unexpected(proto::ProtoError::io(::gai_strerror(rc)));
  return std::string(host);
}

std::expected<std::string, proto::ProtoError> local_address_text(const proto::Socket& socket) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  // On a connected socket this yields the concrete address the connection uses, even if the
  // listener was bound to the wildcard address.
  if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    return std::unexpected(last_error());
  }
  char host[NI_MAXHOST] = {};
  const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&local), len, host, sizeof host, nullptr, 0,
                               NI_NUMERICHOST);
  if (rc != 0) return std::unexpected(proto::ProtoError::io(::gai_strerror(rc)));
  return std::string(host);
}

}  // namespace pellux::host::session
