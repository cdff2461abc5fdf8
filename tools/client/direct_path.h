// `--direct`: a command's session over a WebRTC data channel instead of a TCP connection
// to the host, the way a phone reaches a host whose port it cannot reach.
//
// The client has no WebRTC stack of its own, so `pellux-direct-peer -offer 127.0.0.1:0`
// (the host's direct peer program in its offering role) is its WebRTC side:
// 1. a first, authorized session to the host checks the hello's "ambrine-ice-v1";
// 2. the helper's offer and candidates go to the host as kind-54 Signal messages of that
//    session, the host's answer and candidates come back the same way and go to the
//    helper (pellux-direct-peer on the host answers them);
// 3. once the channel is open the helper names a loopback port whose one connection it
//    bridges to the channel; the command's own session (handshake, hello, the command)
//    runs over it, end to end encrypted as any session;
// 4. the first session and the helper stay until the command's session ends, relaying
//    late candidates on a thread of their own ("vc-client-direct").
//
// Threads: open() on the command's thread, then the relay thread. Lifetime: the
// DirectPath ends the relay, the helper and the first session when it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "connection.h"
#include "endpoint.h"
#include "helper_process.h"
#include "msg/records.h"

namespace pellux::client {

inline constexpr std::string_view kDirectCapability = "ambrine-ice-v1";
// A helper line must fit in this, as the host's lines do.
inline constexpr std::size_t kMaxHelperLine = 73'728;

// Pure. The bridge endpoint of the helper's {"listen":"127.0.0.1:PORT"} line; nothing for
// any other line (signals included) or an address that is not on loopback.
std::optional<Endpoint> listen_line_endpoint(std::string_view line);

class DirectPath {
 public:
  // `signalling` is the authorized first session with its `hello`; `program` the
  // pellux-direct-peer to run; `limit` how long the channel may take to open. Errors, one
  // line each: "the host offers no direct connection (no ambrine-ice-v1 in its hello)",
  // "cannot start PROGRAM: ...", "no direct connection within 25 s".
  static std::expected<std::unique_ptr<DirectPath>, std::string> open(std::unique_ptr<Connection> signalling,
                                                                      const proto::HostHello& hello,
                                                                      const std::filesystem::path& program,
                                                                      std::chrono::milliseconds limit);
  ~DirectPath();
  DirectPath(const DirectPath&) = delete;
  DirectPath& operator=(const DirectPath&) = delete;

  // Where the command's session connects: the helper's bridge on 127.0.0.1.
  const Endpoint& bridge() const { return bridge_; }

 private:
  DirectPath(std::unique_ptr<Connection> signalling, std::unique_ptr<HelperProcess> helper)
      : signalling_(std::move(signalling)), helper_(std::move(helper)) {}
  // One round of the relay: helper lines to the host, host signals to the helper. Gives a
  // listen line's endpoint when one came; false in `alive` once either side has ended.
  std::optional<Endpoint> relay_once(bool& alive);

  std::unique_ptr<Connection> signalling_;
  std::unique_ptr<HelperProcess> helper_;
  Endpoint bridge_;
  std::atomic<bool> stop_{false};
  std::thread relay_;
};

}  // namespace pellux::client
