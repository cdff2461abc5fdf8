// Windows socket options of a client connection.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <string>

#include "session/socket_options.h"

namespace pellux::host::session {
namespace {

// The per-socket keep-alive options of ws2ipdef.h (Windows 10 1709 and later), which the
// mingw-w64 headers do not declare. TCP_KEEPALIVE is the idle time in seconds.
constexpr int kTcpKeepIdle = 3;
// Number of unanswered probes after which the connection counts as dead.
constexpr int kTcpKeepCount = 16;
// Time between probes in seconds, like the idle time, so set_keepalive passes both without
// conversion; the ioctl fallback needs milliseconds instead.
constexpr int kTcpKeepInterval = 17;

// The Winsock calls in these helpers only borrow the handle; nothing here closes it.
SOCKET sock_of(const proto::Socket& socket) { return static_cast<SOCKET>(socket.native()); }

// Turns a Winsock code into an io error with readable text. The time-out is answered before the
// system lookup, so its wording stays the same whatever message the system holds for it.
proto::ProtoError wsa_error(int code) {
  if (code == WSAETIMEDOUT) return proto::ProtoError::io("timed out");
  char* text = nullptr;
  // With ALLOCATE_BUFFER the function allocates the text itself and writes its address through the
  // buffer argument, hence the cast of &text. IGNORE_INSERTS leaves placeholders such as %1 alone,
  // because no arguments are passed for them.
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&text), 0,
      nullptr);
  // Reached for a code the system has no text for, and also where the English message is not
  // installed; the number still identifies the error.
  if (n == 0 || text == nullptr) return proto::ProtoError::io("error " + std::to_string(code));
  // Copied before LocalFree releases the system's buffer; n does not count the terminating null.
  std::string out(text, n);
  ::LocalFree(text);
  // FormatMessage ends its texts with ".\r\n"; the POSIX texts carry neither.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    // A text ending in "host.\r\n" loses the line feed, the carriage return and the full stop in
    // turn and ends as "host".
    out.pop_back();
  }
  return proto::ProtoError::io(out);
}

// Must be the first thing after a failed call: another Winsock call on this thread may replace the
// stored code.
proto::ProtoError last_error() { return wsa_error(::WSAGetLastError()); }

// Sets an option of four bytes. This fits the BOOL switch, the keep-alive numbers and the
// time-outs alike, because BOOL and DWORD have the same size on Windows.
std::expected<void, proto::ProtoError> set_dword(const proto::Socket& socket, int level, int name, DWORD value) {
  if (::setsockopt(sock_of(socket), level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<DWORD, proto::ProtoError> get_dword(const proto::Socket& socket, int level, int name) {
  // Starts at zero so that the bytes an option does not write are defined: the call may fill fewer
  // than four and reports the written length in len.
  DWORD value = 0;
  int len = sizeof value;
  if (::getsockopt(sock_of(socket), level, name, reinterpret_cast<char*>(&value), &len) != 0) {
    return std::unexpected(last_error());
  }
  return value;
}

// Windows before 10 1709: idle time and interval in milliseconds through the ioctl; the
// probe count stays the system's (10).
std::expected<void, proto::ProtoError> set_keepalive_vals(const proto::Socket& socket, const KeepAlive& timing) {
  tcp_keepalive values{};
  values.onoff = 1;
  // The ioctl counts in milliseconds: an idle time of 60 s is passed as 60000.
  values.keepalivetime = static_cast<ULONG>(timing.idle.count() * 1000);
  values.keepaliveinterval = static_cast<ULONG>(timing.interval.count() * 1000);
  DWORD returned = 0;
  // The null overlapped pointer makes this a blocking call, and Winsock then requires a valid
  // pointer for the returned byte count, although there is no output here.
  if (::WSAIoctl(sock_of(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                 nullptr) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

}  // namespace

// Switches keep-alive on first, and a failure there ends the call. The timing then goes through
// the per-socket options or, if one of them is refused, through the ioctl, whose result becomes
// the caller's.
std::expected<void, proto::ProtoError> set_keepalive(const proto::Socket& socket, const KeepAlive& timing) {
  if (auto r = set_dword(socket, SOL_SOCKET, SO_KEEPALIVE, TRUE); !r) return r;
  // The chain stops at the first option that fails. Options set before it keep their values, and
  // the ioctl then writes idle time and interval again.
  const bool per_socket =
      set_dword(socket, IPPROTO_TCP, kTcpKeepIdle, static_cast<DWORD>(timing.idle.count())) &&
      set_dword(socket, IPPROTO_TCP, kTcpKeepInterval, static_cast<DWORD>(timing.interval.count())) &&
      set_dword(socket, IPPROTO_TCP, kTcpKeepCount, static_cast<DWORD>(timing.count));
  if (per_socket) return {};
  return set_keepalive_vals(socket, timing);
}

// Has three outcomes: an error, the switch together with its timing, or the switch with empty
// timing where the system does not know the per-socket options.
std::expected<KeepAliveState, proto::ProtoError> read_keepalive(const proto::Socket& socket) {
  auto enabled = get_dword(socket, SOL_SOCKET, SO_KEEPALIVE);
  if (!enabled) return std::unexpected(enabled.error());
  // SO_KEEPALIVE reads back as a BOOL, of which only the low byte is reliable.
  KeepAliveState state{(*enabled & 0xff) != 0, std::nullopt};
  DWORD values[3] = {};
  // The order idle, interval, count must match the indexes used to build the KeepAlive below.
  const int names[3] = {kTcpKeepIdle, kTcpKeepInterval, kTcpKeepCount};
  for (int i = 0; i < 3; ++i) {
    int len = sizeof values[i];
    // Calls getsockopt directly instead of get_dword, because the raw code is needed to tell an
    // unsupported option from a real failure, and get_dword hands back only the finished error.
    if (::getsockopt(sock_of(socket), IPPROTO_TCP, names[i], reinterpret_cast<char*>(&values[i]), &len) != 0) {
      const int code = ::WSAGetLastError();
      // Systems without the per-socket options cannot say what the ioctl set.
      if (code == WSAENOPROTOOPT || code == WSAEINVAL) return state;
      return std::unexpected(wsa_error(code));
    }
  }
  state.timing = KeepAlive{std::chrono::seconds(values[0]), std::chrono::seconds(values[1]), static_cast<int>(values[2])};
  return state;
}

// Zero means no time limit to Winsock, so blocking receives and sends wait indefinitely
// afterwards. If the second call fails, the receive limit has already been removed.
std::expected<void, proto::ProtoError> clear_timeouts(const proto::Socket& socket) {
  if (auto r = set_dword(socket, SOL_SOCKET, SO_RCVTIMEO, 0); !r) return r;
  return set_dword(socket, SOL_SOCKET, SO_SNDTIMEO, 0);
}

// Windows holds both limits as a DWORD of milliseconds, not as a timeval, so they convert
// directly; 0 stands for no limit.
std::expected<SocketTimeouts, proto::ProtoError> read_timeouts(const proto::Socket& socket) {
  auto receive = get_dword(socket, SOL_SOCKET, SO_RCVTIMEO);
  if (!receive) return std::unexpected(receive.error());
  auto send = get_dword(socket, SOL_SOCKET, SO_SNDTIMEO);
  if (!send) return std::unexpected(send.error());
  return SocketTimeouts{std::chrono::milliseconds(*receive), std::chrono::milliseconds(*send)};
}

// Gives the remote address as digits without the port. NI_NUMERICHOST avoids a name lookup, which
// could block.
std::expected<std::string, proto::ProtoError> peer_address_text(const proto::Socket& socket) {
  // Large enough for IPv4 and IPv6 addresses; getpeername sets len to the size actually used, and
  // getnameinfo needs that size.
  sockaddr_storage peer{};
  int len = sizeof peer;
  if (::getpeername(sock_of(socket), reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
    return std::unexpected(last_error());
  }
  char host[NI_MAXHOST] = {};
  const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), static_cast<socklen_t>(len), host,
                               sizeof host, nullptr, 0, NI_NUMERICHOST);
  if (rc != 0) return std::unexpected(wsa_error(rc));  // getnameinfo returns WSA codes
  return std::string(host);
}

// Same steps as peer_address_text, but getsockname supplies the address of this machine's end of
// the connection.
std::expected<std::string, proto::ProtoError> local_address_text(const proto::Socket& socket) {
  sockaddr_storage local{};
  int len = sizeof local;
  if (::getsockname(sock_of(socket), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    return std::unexpected(last_error());
  }
  char host[NI_MAXHOST] = {};
  const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&local), static_cast<socklen_t>(len), host,
                               sizeof host, nullptr, 0, NI_NUMERICHOST);
  if (rc != 0) return std::unexpected(wsa_error(rc));  // getnameinfo returns WSA codes
  return std::string(host);
}

}  // namespace pellux::host::session
