/*
 * Implements the IPv4 datagram socket on POSIX calls: bind_v4 creates and binds the descriptor
 * that the other methods then work on. The object is the descriptor's sole owner, and -1 marks one
 * that was closed or moved from. Two helpers translate between Ipv4Endpoint and the system's
 * address structure. Sending and receiving retry when a signal interrupts them, while other
 * failures become text that starts with the failed step.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "os/udp_socket.h"

namespace pellux::host::os {
namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

// The address bytes are copied unchanged as they are already in network order; only the port is
// swapped, so 47800 (0xBAB8) is stored as BA B8.
sockaddr_in to_sockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(endpoint.port);
  std::memcpy(&sa.sin_addr, endpoint.address.data(), 4);
  return sa;
}

Ipv4Endpoint from_sockaddr(const sockaddr_in& sa) {
  Ipv4Endpoint endpoint;
  std::memcpy(endpoint.address.data(), &sa.sin_addr, 4);
  endpoint.port = ntohs(sa.sin_port);
  return endpoint;
}

}  // namespace

std::expected<UdpSocket, std::string> UdpSocket::bind_v4(const Ipv4Endpoint& local) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("socket: " + errno_text(errno));
  // Takes ownership before bind, so the error return below closes the descriptor; the message is
  // built first, while errno still belongs to bind.
  UdpSocket socket(fd);
  const sockaddr_in sa = to_sockaddr(local);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return std::unexpected("bind: " + errno_text(errno));
  }
  return socket;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test a self-move would close the socket and lose its handle.
  if (this != &other) {
    close();
    handle_ = other.handle_;
    // Leaves the source empty, or both destructors would close the same descriptor.
    other.handle_ = kNone;
  }
  return *this;
}

void UdpSocket::close() {
  if (handle_ != kNone) {
    ::close(static_cast<int>(handle_));
    // Makes a second close harmless; the system may already have given the same number to another
    // file.
    handle_ = kNone;
  }
}

std::expected<void, std::string> UdpSocket::enable_broadcast() {
  const int on = 1;
  if (::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return std::unexpected("setsockopt: " + errno_text(errno));
  }
  return {};
}

std::expected<void, std::string> UdpSocket::send_to(const Ipv4Endpoint& to, proto::ByteView data) {
  const sockaddr_in sa = to_sockaddr(to);
  for (;;) {
    const ssize_t n = ::sendto(static_cast<int>(handle_), data.data(), data.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    // A datagram is sent whole or not at all, so there is no remainder to send; 0 is success for
    // empty data.
    if (n >= 0) return {};
    if (errno == EINTR) continue;
    return std::unexpected("send: " + errno_text(errno));
  }
}

std::expected<UdpSocket::Datagram, std::string> UdpSocket::receive(
    std::chrono::milliseconds timeout) {
  // The fixed deadline keeps signals from extending the wait: with a 500 ms timeout interrupted
  // after 200 ms, the next poll gets about 300 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    // poll treats a negative time as "wait forever", so a passed deadline is raised to 0; the
    // upper bound keeps the cast within int.
    const int ready =
        ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected("receive: " + errno_text(errno));
    if (ready == 0) return std::unexpected(std::string("timed out"));
    // Larger than the biggest IPv4 UDP payload (65507 bytes), so no datagram is cut.
    proto::Bytes buffer(65536);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(static_cast<int>(handle_), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("receive: " + errno_text(errno));
    // An empty datagram gives n = 0 and is returned as a valid result with no data.
    buffer.resize(static_cast<std::size_t>(n));
    return Datagram{from_sockaddr(from), std::move(buffer)};
  }
}

// After a bind to port 0 this tells which port the system picked.
std::expected<Ipv4Endpoint, std::string> UdpSocket::local_endpoint() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return std::unexpected("getsockname: " + errno_text(errno));
  }
  return from_sockaddr(sa);
}

}  // namespace pellux::host::os
