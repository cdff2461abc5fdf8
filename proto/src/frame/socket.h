// A small, blocking TCP socket wrapper: the only place in proto/ that touches the OS
// socket API (socket_posix.cpp, socket_win.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"

namespace pellux::proto {

// Starts the socket library where the OS needs it (WSAStartup); idempotent.
void net_init();

class Socket {
 public:
  using Native = std::intptr_t;  // an fd on POSIX, a SOCKET on Windows
  static constexpr Native kInvalid = -1;

  Socket() = default;
  explicit Socket(Native handle) : handle_(handle) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return handle_ != kInvalid; }
  Native native() const { return handle_; }
  Native release() {
    Native h = handle_;
    handle_ = kInvalid;
    return h;
  }
  void close();

  // One receive call; 0 means the peer shut the stream down. Interrupted calls repeat.
  // A receive time-out gives Io "timed out".
  std::expected<std::size_t, ProtoError> recv_some(std::span<std::uint8_t> out);
  // Sends every byte; interrupted sends repeat; a send that writes 0 bytes is an error.
  std::expected<void, ProtoError> send_all(ByteView data);
  // Zero removes the time-out.
  std::expected<void, ProtoError> set_recv_timeout(std::chrono::milliseconds timeout);
  std::expected<void, ProtoError> set_nodelay(bool on);
  // Shuts both directions down; errors are ignored. Wakes a reader blocked in recv.
  void shutdown_both();
  // A second handle to the same connection (same process, not inheritable).
  std::expected<Socket, ProtoError> duplicate() const;

 private:
  Native handle_ = kInvalid;
};

// Connects to host:port (a name or an address literal, IPv4 or IPv6), trying each resolved
// address in turn within the time-out.
std::expected<Socket, ProtoError> tcp_connect(std::string_view host, std::uint16_t port,
                                              std::chrono::milliseconds timeout);

class Listener {
 public:
  // Binds and listens on address:port ("0.0.0.0", "::", "127.0.0.1", ...); port 0 picks
  // a free port.
  static std::expected<Listener, ProtoError> bind(std::string_view address, std::uint16_t port);
  std::uint16_t port() const { return port_; }
  // Returns the accepted connection and the peer's address text.
  std::expected<std::pair<Socket, std::string>, ProtoError> accept();
  Socket& socket() { return socket_; }

 private:
  Socket socket_;
  std::uint16_t port_ = 0;
};

}  // namespace pellux::proto
