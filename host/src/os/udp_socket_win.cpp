/*
 * Implements the IPv4 datagram socket on Winsock. bind_v4 makes sure that Winsock is available,
 * creates a socket that child processes do not inherit, binds it and turns off connection-reset
 * reports; the other methods work on the handle it stored. Error text comes from WSAGetLastError,
 * read directly after the failed call. There is no retry loop, so receive waits once with the
 * whole timeout.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "os/text_win.h"
#include "os/udp_socket.h"
#include "os/winsock_win.h"

namespace pellux::host::os {
namespace {

// Winsock error codes have entries in the system message table, so the general Win32 lookup serves
// them too.
std::string wsa_text(int code) { return win32_error_text(static_cast<unsigned long>(code)); }

// SOCKET and intptr_t have the same width, so storing the handle as a signed value and casting it
// back loses nothing.
SOCKET socket_of(std::intptr_t h) { return static_cast<SOCKET>(h); }

sockaddr_in to_sockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = ::htons(endpoint.port);
  std::memcpy(&sa.sin_addr, endpoint.address.data(), 4);
  return sa;
}

// The reverse of to_sockaddr: address bytes as they are, port back to host order.
Ipv4Endpoint from_sockaddr(const sockaddr_in& sa) {
  Ipv4Endpoint endpoint;
  std::memcpy(endpoint.address.data(), &sa.sin_addr, 4);
  endpoint.port = ::ntohs(sa.sin_port);
  return endpoint;
}

}  // namespace

std::expected<UdpSocket, std::string> UdpSocket::bind_v4(const Ipv4Endpoint& local) {
  // Socket calls fail until Winsock has been started in the process, so this must come first.
  if (!ensure_winsock()) return std::unexpected(std::string("socket: Windows Sockets unavailable"));
  const SOCKET s =
      ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  // Has to precede the cast below, where INVALID_SOCKET (all bits set) would turn into -1, the
  // same value as kNone.
  if (s == INVALID_SOCKET) return std::unexpected("socket: " + wsa_text(::WSAGetLastError()));
  // From here the object owns the socket, and a failed bind closes it on return.
  UdpSocket socket(static_cast<std::intptr_t>(s));
  const sockaddr_in sa = to_sockaddr(local);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return std::unexpected("bind: " + wsa_text(::WSAGetLastError()));
  }
  // Windows otherwise reports an ICMP port-unreachable for an earlier send as a failure
  // (WSAECONNRESET) of the next receive; datagram users expect nothing of the kind.
  BOOL report_resets = FALSE;
  // WSAIoctl requires this pointer when no OVERLAPPED is given, although the count is not used.
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_UDP_CONNRESET, &report_resets, sizeof report_resets, nullptr, 0, &returned,
             nullptr, nullptr);
  return socket;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // Releases the socket held so far, which would otherwise leak when handle_ is overwritten.
    close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

void UdpSocket::close() {
  if (handle_ != kNone) {
    ::closesocket(socket_of(handle_));
    // Lets the destructor run after an explicit close without closing the handle twice.
    handle_ = kNone;
  }
}

std::expected<void, std::string> UdpSocket::enable_broadcast() {
  // The option is read as a four-byte BOOL, passed through Winsock's char pointer.
  const BOOL on = TRUE;
  if (::setsockopt(socket_of(handle_), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
    return std::unexpected("setsockopt: " + wsa_text(::WSAGetLastError()));
  }
  return {};
}

std::expected<void, std::string> UdpSocket::send_to(const Ipv4Endpoint& to, proto::ByteView data) {
  const sockaddr_in sa = to_sockaddr(to);
  if (::sendto(socket_of(handle_), reinterpret_cast<const char*>(data.data()),
               static_cast<int>(data.size()), 0, reinterpret_cast<const sockaddr*>(&sa),
               sizeof sa) == SOCKET_ERROR) {
    return std::unexpected("send: " + wsa_text(::WSAGetLastError()));
  }
  return {};
}

std::expected<UdpSocket::Datagram, std::string> UdpSocket::receive(
    std::chrono::milliseconds timeout) {
  WSAPOLLFD p{};
  p.fd = socket_of(handle_);
  p.events = POLLRDNORM;
  // A negative time would make WSAPoll wait forever; the clamp turns a timeout of -5 into 0, a
  // check without waiting.
  const int ready =
      ::WSAPoll(&p, 1, static_cast<INT>(std::clamp<std::int64_t>(timeout.count(), 0, 1 << 30)));
  if (ready == SOCKET_ERROR) return std::unexpected("receive: " + wsa_text(::WSAGetLastError()));
  if (ready == 0) return std::unexpected(std::string("timed out"));
  // Winsock fails the call with WSAEMSGSIZE when a datagram exceeds the buffer; 65536 is above the
  // IPv4 UDP maximum of 65507.
  proto::Bytes buffer(65536);
  sockaddr_in from{};
  int len = sizeof from;
  const int n =
      ::recvfrom(socket_of(handle_), reinterpret_cast<char*>(buffer.data()),
                 static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n == SOCKET_ERROR) return std::unexpected("receive: " + wsa_text(::WSAGetLastError()));
  // Shrinks the data to what arrived, which may be 0 bytes for an empty datagram.
  buffer.resize(static_cast<std::size_t>(n));
  return Datagram{from_sockaddr(from), std::move(buffer)};
}

// Gives the actual port after a bind to port 0.
std::expected<Ipv4Endpoint, std::string> UdpSocket::local_endpoint() const {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::getsockname(socket_of(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return std::unexpected("getsockname: " + wsa_text(::WSAGetLastError()));
  }
  return from_sockaddr(sa);
}

}  // namespace pellux::host::os
