// A small fake home router on the loopback address for the UPnP and NAT-PMP client tests:
// an SSDP responder, an HTTP server that answers the description and SOAP requests with
// scripted replies (also the broken and hostile ones a real router cannot be made to
// send), and a NAT-PMP responder. Everything listens on 127.0.0.1 (an address of scope
// Local, as a router's is) on ports the system picks; replies "from the wrong address"
// come from a second socket on 127.0.0.2.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/socket.h"

namespace pellux::host::net::testing {

// A bound UDP socket with a poll-based receive, closed on destruction.
class TestUdp {
 public:
  explicit TestUdp(const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~TestUdp() { ::close(fd_); }
  TestUdp(const TestUdp&) = delete;
  TestUdp& operator=(const TestUdp&) = delete;

  std::uint16_t port() const { return port_; }

  // One datagram within `wait`, with its sender; false when none came.
  bool receive(std::string& data, sockaddr_in& from, std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[4096];
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    data.assign(buffer, static_cast<std::size_t>(n));
    return true;
  }
  void send(const std::string& data, const sockaddr_in& to) {
    ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Answers each datagram it receives with `answer(request, sender)` (a list of datagrams to
// send back, from `from_other` when the answer's flag says so), until destroyed.
class FakeUdpResponder {
 public:
  struct Reply {
    std::string data;
    bool from_other_address = false;  // sent from 127.0.0.2 instead
  };
  using Answer = std::function<std::vector<Reply>(const std::string& request)>;

  explicit FakeUdpResponder(Answer answer) : answer_(std::move(answer)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeUdpResponder() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return socket_.port(); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // When each request arrived.
  std::vector<std::chrono::steady_clock::time_point> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  void serve() {
    while (!stop_) {
      std::string data;
      sockaddr_in from{};
      if (!socket_.receive(data, from, std::chrono::milliseconds(20))) continue;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(data);
        arrivals_.push_back(std::chrono::steady_clock::now());
      }
      for (const Reply& r : answer_(data)) {
        if (stop_) break;
        (r.from_other_address ? other_ : socket_).send(r.data, from);
      }
    }
  }

  Answer answer_;
  TestUdp socket_{"127.0.0.1"};
  TestUdp other_{"127.0.0.2"};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  std::thread thread_;
};

// One HTTP request as the fake server read it.
struct SeenRequest {
  std::string head;  // request line and headers
  std::string body;
  std::string line() const { return head.substr(0, head.find("\r\n")); }
  bool has_header(const std::string& h) const { return head.find("\r\n" + h + "\r\n") != std::string::npos; }
};

// An HTTP server on 127.0.0.1 that hands each request to `respond`, which writes the
// answer through `send` (false once the client has gone) and returns; the connection is
// closed after it.
class FakeHttpServer {
 public:
  using Send = std::function<bool(const std::string&)>;
  using Respond = std::function<void(const SeenRequest&, const Send&)>;

  explicit FakeHttpServer(Respond respond) : respond_(std::move(respond)) {
    auto bound = proto::Listener::bind("127.0.0.1", 0);
    listener_ = std::move(*bound);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHttpServer() {
    stop_ = true;
    listener_.socket().shutdown_both();
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }
  std::string host_part() const { return "127.0.0.1:" + std::to_string(port()); }
  std::vector<SeenRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Bytes the responder managed to send in all.
  std::size_t bytes_sent() const { return sent_; }

  static std::string ok(const std::string& body, const std::string& extra_headers = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

 private:
  void serve() {
    while (!stop_) {
      auto accepted = listener_.accept();
      if (!accepted || stop_) return;
      proto::Socket socket = std::move(accepted->first);
      (void)socket.set_recv_timeout(std::chrono::milliseconds(2000));
      SeenRequest request = read_request(socket);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      respond_(request, [&](const std::string& data) {
        if (stop_) return false;
        const bool sent = socket.send_all(proto::as_bytes(data)).has_value();
        if (sent) sent_ += data.size();
        return sent;
      });
    }
  }

  static SeenRequest read_request(proto::Socket& socket) {
    std::string text;
    std::uint8_t buffer[4096];
    std::size_t end = std::string::npos;
    while ((end = text.find("\r\n\r\n")) == std::string::npos) {
      auto got = socket.recv_some(buffer);
      if (!got || *got == 0) return {text, {}};
      text.append(reinterpret_cast<char*>(buffer), *got);
    }
    SeenRequest r{text.substr(0, end + 2), text.substr(end + 4)};
    std::size_t length = 0;
    if (auto at = r.head.find("Content-Length: "); at != std::string::npos) {
      length = std::stoul(r.head.substr(at + 16));
    }
    while (r.body.size() < length) {
      auto got = socket.recv_some(buffer);
      if (!got || *got == 0) break;
      r.body.append(reinterpret_cast<char*>(buffer), *got);
    }
    return r;
  }

  Respond respond_;
  proto::Listener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::mutex mutex_;
  std::vector<SeenRequest> requests_;
  std::thread thread_;
};

}  // namespace pellux::host::net::testing
