// TCP connections to 127.0.0.1 from a chosen source address of the loopback network
// (127.0.0.2, 127.0.0.3, ...). A host limits each client address on its own, so tests that
// need more connections than one address may hold, or that show the limits are per address,
// open them from several loopback sources; the traffic never leaves the loopback interface.
// POSIX only, like the tier.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <string>

#include "frame/socket.h"

namespace pellux::e2e {

inline std::expected<proto::Socket, std::string> connect_from(const std::string& source,
                                                             std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  proto::Socket socket(fd);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1) {
    return std::unexpected("bad source address " + source);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return std::unexpected("bind " + source + ": " + std::strerror(errno));
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    return std::unexpected(std::string("connect: ") + std::strerror(errno));
  }
  (void)socket.set_nodelay(true);
  return socket;
}

// How a host answered a connection on which the client sent nothing yet.
enum class Silence {
  ClosedWithoutData,  // refused: the host closed it and sent nothing
  KeptOpen,           // admitted: it waits for the handshake
  SentData,           // never right: a host speaks second in the handshake
};

// Waits up to `limit` (a guard, not a measurement: a refusal comes at once).
inline Silence first_answer(proto::Socket& socket, std::chrono::milliseconds limit) {
  (void)socket.set_recv_timeout(limit);
  std::uint8_t byte = 0;
  auto got = socket.recv_some(std::span<std::uint8_t>(&byte, 1));
  if (got && *got > 0) return Silence::SentData;
  if (got) return Silence::ClosedWithoutData;
  // A reset is a close as well; only the time-out means the host kept it open.
  return got.error().detail().find("timed out") != std::string::npos ? Silence::KeptOpen
                                                                     : Silence::ClosedWithoutData;
}

}  // namespace pellux::e2e
