// A blocking IPv4 UDP socket: the wake-on-LAN sender and the NAT-PMP and SSDP clients
// send and receive datagrams through it.
//
// Thread-safety: one owner; send and receive may run on two threads at once, as the
// system allows on one socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "common/bytes.h"
#include "os/net_info.h"

namespace pellux::host::os {

class UdpSocket {
 public:
  struct Datagram {
    Ipv4Endpoint from;
    proto::Bytes data;
  };

  // Binds to `local` (address 0.0.0.0 and port 0 for any). The socket is not inherited by
  // helper programs. Errors: "socket: …", "bind: …".
  static std::expected<UdpSocket, std::string> bind_v4(const Ipv4Endpoint& local);

  UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket() { close(); }

  // SO_BROADCAST, so that datagrams to broadcast addresses are allowed.
  std::expected<void, std::string> enable_broadcast();
  // One datagram; "send: …" when the system refuses it.
  std::expected<void, std::string> send_to(const Ipv4Endpoint& to, proto::ByteView data);
  // Waits at most `timeout` for one datagram; "timed out" when none came.
  std::expected<Datagram, std::string> receive(std::chrono::milliseconds timeout);
  std::expected<Ipv4Endpoint, std::string> local_endpoint() const;
  void close();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit UdpSocket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;  // an fd on Linux, a SOCKET on Windows
};

}  // namespace pellux::host::os
