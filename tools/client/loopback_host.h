// A small host side on 127.0.0.1 for `pellux-client selftest` and the end-to-end tests:
// the real host handshake (accept_handshake with a fresh host identity key) and split, then
// a responder that answers as a host answers a device it has not paired: Hello with a
// HostHello (authorized false, no displays, no capabilities), Ping with Pong, Pair with
// the "not_accepting" refusal. Everything else is ignored.
//
// Threads: an accept thread "vc-loop-accept" and one thread "vc-loop-session" per
// connection. stop(), also run by the destructor, closes the listener, shuts every open
// connection down and joins all threads.
#pragma once

#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "frame/socket.h"
#include "frame/split.h"
#include "msg/records.h"

namespace pellux::client {

class LoopbackHost {
 public:
  // What the host side saw of one finished handshake.
  struct Session {
    std::string sas;                       // from the host's own TH2
    proto::crypto::PublicKey client_key{};  // the client's device key
  };

  // Listens on 127.0.0.1 with a port the system picks; `name` is the computer name the
  // host reports.
  static std::expected<std::unique_ptr<LoopbackHost>, std::string> start(std::string name);
  ~LoopbackHost();
  LoopbackHost(const LoopbackHost&) = delete;
  LoopbackHost& operator=(const LoopbackHost&) = delete;

  std::uint16_t port() const { return port_; }
  const proto::crypto::PublicKey& host_key() const { return key_.public_key(); }
  // The HostHello this host sends.
  const proto::HostHello& hello() const { return hello_; }

  // Finished handshakes, in order.
  std::vector<Session> sessions() const;
  // Host-side failures ("handshake: commitment mismatch", ...), in order.
  std::vector<std::string> errors() const;

  void stop();

 private:
  struct Connection {
    proto::Socket::Native handle = proto::Socket::kInvalid;
    bool done = false;  // its socket is closed; guarded by mutex_
    std::thread thread;
  };

  LoopbackHost(proto::crypto::Ed25519Key key, proto::Listener listener, std::string name);
  void accept_loop();
  void serve(Connection* connection, proto::Socket socket);
  // The handshake and the responder; `halves` holds the connection once it is split.
  void serve_session(proto::Socket& socket, std::optional<proto::Split>& halves);

  proto::crypto::Ed25519Key key_;
  proto::Listener listener_;
  std::uint16_t port_;
  proto::HostHello hello_;

  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::list<Connection> connections_;  // a list: serve() keeps a pointer to its entry
  std::vector<Session> sessions_;
  std::vector<std::string> errors_;
  std::thread accept_thread_;
};

}  // namespace pellux::client
