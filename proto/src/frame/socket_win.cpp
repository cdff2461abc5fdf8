// Windows sockets (Winsock 2). Every socket is created non-inheritable, so helper programs
// the host starts never hold a client connection open.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>

#include "frame/socket.h"

namespace pellux::proto {
namespace {

// SOCKET is unsigned and Native is signed with the same width, so the casts keep every bit.
// INVALID_SOCKET has all bits set and turns into -1, which is Socket::kInvalid.
SOCKET sock_of(Socket::Native n) { return static_cast<SOCKET>(n); }

// Asks Windows for the text of an error code. IGNORE_INSERTS is needed because some system texts
// hold placeholders such as %1 and no arguments are passed. ALLOCATE_BUFFER makes Windows allocate
// the text and store its address in `text`, which is why a pointer to the pointer is passed, cast
// to char*.
std::string system_text(DWORD code) {
  char* text = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<char*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) {
    // No English message table installed: the user's language, then the bare number.
    n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                             FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  }
  if (n == 0 || text == nullptr) return "error " + std::to_string(code);
  // Copied by length before LocalFree releases the system's buffer.
  std::string out(text, n);
  ::LocalFree(text);
  // FormatMessage ends its texts with ".\r\n"; the POSIX texts carry neither.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' ||
                          out.back() == '.'))
    out.pop_back();
  return out;
}

// Gives a time-out the same words as the POSIX side, whatever the system text says, so callers see
// one message on both platforms.
ProtoError wsa_error(int code) {
  if (code == WSAETIMEDOUT) return ProtoError::io("timed out");
  return ProtoError::io(system_text(static_cast<DWORD>(code)));
}
// Has to run straight after the failed call, since a later Winsock call, closesocket included, may
// replace the thread's last error.
ProtoError last_error() { return wsa_error(::WSAGetLastError()); }

// FIONBIO sets the mode outright, so unlike fcntl on POSIX there are no other flags to read and
// keep.
std::expected<void, ProtoError> set_nonblocking(SOCKET s, bool on) {
  u_long mode = on ? 1 : 0;
  if (::ioctlsocket(s, FIONBIO, &mode) != 0) return std::unexpected(last_error());
  return {};
}

// Used in place of socket() because the no-inherit flag can be given only through WSASocketW. The
// overlapped flag is what socket() sets by itself.
SOCKET new_socket(int family, int type, int protocol) {
  return ::WSASocketW(family, type, protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Numeric form only, so no reverse name lookup delays accept; an empty string means the address
// could not be formatted.
std::string address_text(const sockaddr* sa, int len) {
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(sa, static_cast<socklen_t>(len), host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
    return {};
  return host;
}

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Winsock has to be started before this runs, which tcp_connect and Listener::bind see to. The
// returned pointer owns the whole list, so its entries may be used only while it lives.
std::expected<AddrInfoPtr, ProtoError> resolve(std::string_view host, std::uint16_t port,
                                               int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  // getaddrinfo needs zero-terminated text, which a string_view does not promise.
  std::string host_z(host);
  std::string port_z = std::to_string(port);
  addrinfo* out = nullptr;
  int rc = ::getaddrinfo(host_z.c_str(), port_z.c_str(), &hints, &out);
  if (rc != 0) return std::unexpected(wsa_error(rc));  // getaddrinfo returns WSA codes
  return AddrInfoPtr(out);
}

// One connect attempt bounded by the deadline: start it in non-blocking mode, wait with select,
// read the outcome, then make the socket blocking again.
std::expected<Socket, ProtoError> connect_one(const addrinfo& ai,
                                              std::chrono::steady_clock::time_point deadline) {
  SOCKET raw = new_socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
  if (raw == INVALID_SOCKET) return std::unexpected(last_error());
  // From here on the Socket owns the handle and closes it on each early return; `raw` is only a
  // second name for it.
  Socket s(static_cast<Socket::Native>(raw));
  if (auto r = set_nonblocking(raw, true); !r) return std::unexpected(r.error());
  if (::connect(raw, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
    int code = ::WSAGetLastError();
    // WSAEWOULDBLOCK is how Winsock says that a non-blocking connect is under way; POSIX uses
    // EINPROGRESS for this.
    if (code != WSAEWOULDBLOCK) return std::unexpected(wsa_error(code));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(ProtoError::io("timed out"));
    // select rather than WSAPoll: WSAPoll does not report a refused connection on Windows
    // releases before 10 version 2004 and would wait out the whole time-out instead.
    fd_set writable;
    // Winsock reports a successful connect in the write set and a failed one in the except set, so
    // both have to be watched. With the write set alone a refusal would go unnoticed until the
    // time-out.
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(raw, &writable);
    FD_SET(raw, &failed);
    timeval tv{};
    // 2500 ms becomes 2 s and 500,000 us.
    tv.tv_sec = static_cast<long>(left.count() / 1000);
    tv.tv_usec = static_cast<long>((left.count() % 1000) * 1000);
    // Winsock ignores the first argument, which on POSIX is the highest descriptor plus one.
    int n = ::select(0, nullptr, &writable, &failed, &tv);
    if (n == SOCKET_ERROR) return std::unexpected(last_error());
    if (n == 0) return std::unexpected(ProtoError::io("timed out"));
    // SO_ERROR is asked first because it names the reason. The except set is the fallback for a
    // failure that left no code there.
    int so_error = 0;
    int len = sizeof so_error;
    if (::getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0)
      return std::unexpected(last_error());
    if (so_error != 0) return std::unexpected(wsa_error(so_error));
    if (FD_ISSET(raw, &failed)) return std::unexpected(ProtoError::io("connect failed"));
  }
  // The transfer calls expect a blocking socket: left as it was, recv_some would fail with
  // WSAEWOULDBLOCK whenever no data is waiting.
  if (auto r = set_nonblocking(raw, false); !r) return std::unexpected(r.error());
  return s;
}

}  // namespace

// Winsock calls fail with WSANOTINITIALISED before startup, so tcp_connect and Listener::bind both
// call this first. call_once makes repeated and concurrent calls harmless, and later callers wait
// until the first has finished.
void net_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    // Never paired with WSACleanup: sockets live until the process ends.
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check a self-move would close the connection and then take back an empty handle.
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

void Socket::close() {
  if (handle_ != kInvalid) {
    ::closesocket(sock_of(handle_));
    handle_ = kInvalid;
  }
}

std::expected<std::size_t, ProtoError> Socket::recv_some(std::span<std::uint8_t> out) {
  // Winsock lengths are int, so a larger span is cut to INT_MAX. That is allowed, because one call
  // may return fewer bytes than asked for.
  int want = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
  for (;;) {
    int n = ::recv(sock_of(handle_), reinterpret_cast<char*>(out.data()), want, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    int code = ::WSAGetLastError();
    if (code == WSAEINTR) continue;
    // A socket shut down locally (revocation, the writer's failure path) reports
    // WSAESHUTDOWN where POSIX reports end of stream; both mean the stream is over.
    if (code == WSAESHUTDOWN) return 0;
    return std::unexpected(wsa_error(code));  // SO_RCVTIMEO expiry is WSAETIMEDOUT
  }
}

std::expected<void, ProtoError> Socket::send_all(ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // The cap only splits the work, and the loop sends the rest: 3 GiB (3,221,225,472 bytes) goes
    // out as a chunk of at most 2,147,483,647 bytes and then what remains.
    int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, INT_MAX));
    int n = ::send(sock_of(handle_), reinterpret_cast<const char*>(data.data() + done), chunk, 0);
    if (n == SOCKET_ERROR) {
      int code = ::WSAGetLastError();
      if (code == WSAEINTR) continue;
      return std::unexpected(wsa_error(code));
    }
    // A send without progress would otherwise repeat forever.
    if (n == 0) return std::unexpected(ProtoError::io("send wrote 0 bytes"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, ProtoError> Socket::set_recv_timeout(std::chrono::milliseconds timeout) {
  // Windows takes this option as a DWORD of milliseconds, not as a timeval. Zero, also used for
  // negative values, means wait without limit.
  DWORD ms = timeout.count() > 0 ? static_cast<DWORD>(timeout.count()) : 0;
  if (::setsockopt(sock_of(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                   sizeof ms) != 0)
    return std::unexpected(last_error());
  return {};
}

std::expected<void, ProtoError> Socket::set_nodelay(bool on) {
  // TRUE turns off Nagle's algorithm, so small writes go out without waiting for earlier data to
  // be acknowledged.
  BOOL v = on ? TRUE : FALSE;
  if (::setsockopt(sock_of(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v),
                   sizeof v) != 0)
    return std::unexpected(last_error());
  return {};
}

// Ends the connection for handles made by duplicate as well, since they share one underlying
// socket. The handle itself still has to be closed.
void Socket::shutdown_both() {
  if (handle_ != kInvalid) ::shutdown(sock_of(handle_), SD_BOTH);
}

// Works in two steps: WSADuplicateSocketW describes the socket for a target process, here our own,
// and WSASocketW opens a second handle from that description. Both handles share the socket and
// its options, and the connection stays open until the last of them is closed.
std::expected<Socket, ProtoError> Socket::duplicate() const {
  WSAPROTOCOL_INFOW info{};
  if (::WSADuplicateSocketW(sock_of(handle_), ::GetCurrentProcessId(), &info) != 0)
    return std::unexpected(last_error());
  SOCKET dup = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (dup == INVALID_SOCKET) return std::unexpected(last_error());
  return Socket(static_cast<Native>(dup));
}

std::expected<Socket, ProtoError> tcp_connect(std::string_view host, std::uint16_t port,
                                              std::chrono::milliseconds timeout) {
  net_init();
  // Set once for all addresses, so a slow first attempt leaves less time for the next. Time spent
  // in resolve counts too.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto list = resolve(host, port, 0);
  if (!list) return std::unexpected(list.error());
  ProtoError last = ProtoError::io("no address");
  for (const addrinfo* ai = list->get(); ai != nullptr; ai = ai->ai_next) {
    auto s = connect_one(*ai, deadline);
    if (s) return s;
    // Only the last failure is kept; the errors of earlier addresses are dropped.
    last = s.error();
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  return std::unexpected(last);
}

std::expected<Listener, ProtoError> Listener::bind(std::string_view address, std::uint16_t port) {
  net_init();
  auto list = resolve(address, port, AI_PASSIVE);
  if (!list) return std::unexpected(list.error());
  // Binds the first resolved address only. `ai` points into `list`, which stays alive until the
  // function returns.
  const addrinfo& ai = *list->get();
  Listener l;
  SOCKET raw = new_socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
  if (raw == INVALID_SOCKET) return std::unexpected(last_error());
  // Stored in the Listener at once, so the error returns below close it.
  l.socket_ = Socket(static_cast<Socket::Native>(raw));
  BOOL on = TRUE;
  // Windows' SO_REUSEADDR would let another program bind the same port and take over our
  // connections; SO_EXCLUSIVEADDRUSE forbids that, and Windows rebinds a port with
  // connections in TIME_WAIT without help.
  if (::setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0)
    return std::unexpected(last_error());
  // An IPv6 listener takes IPv6 only, so a separate IPv4 listener can share the port.
  DWORD v6only = 1;
  // Limited to IPv6 because the option does not apply to an IPv4 socket.
  if (ai.ai_family == AF_INET6 &&
      ::setsockopt(raw, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only),
                   sizeof v6only) != 0)
    return std::unexpected(last_error());
  if (::bind(raw, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0)
    return std::unexpected(last_error());
  if (::listen(raw, SOMAXCONN) != 0) return std::unexpected(last_error());
  // Read back after bind, since port 0 lets the system choose and only getsockname tells which
  // port it took.
  sockaddr_storage local{};
  int len = sizeof local;
  if (::getsockname(raw, reinterpret_cast<sockaddr*>(&local), &len) != 0)
    return std::unexpected(last_error());
  // The family decides which struct layout to read the port from; ntohs then turns it from network
  // into host byte order.
  l.port_ = ntohs(local.ss_family == AF_INET6
                      ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                      : reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  return l;
}

std::expected<std::pair<Socket, std::string>, ProtoError> Listener::accept() {
  for (;;) {
    sockaddr_storage peer{};
    int len = sizeof peer;
    SOCKET raw = ::accept(sock_of(socket_.native()), reinterpret_cast<sockaddr*>(&peer), &len);
    if (raw == INVALID_SOCKET) {
      int code = ::WSAGetLastError();
      // WSAECONNRESET: the client gave up while queued; wait for the next one.
      if (code == WSAEINTR || code == WSAECONNRESET) continue;
      return std::unexpected(wsa_error(code));
    }
    // Takes ownership before the remaining steps, so the handle is closed if building the address
    // text throws.
    Socket s(static_cast<Socket::Native>(raw));
    // accept copies most of the listener's attributes; inheritance is cleared explicitly.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(raw), HANDLE_FLAG_INHERIT, 0);
    return std::pair{std::move(s), address_text(reinterpret_cast<sockaddr*>(&peer), len)};
  }
}

}  // namespace pellux::proto
