// The session VPN slot: at most one pellux-session-peer per client session, started for a
// tunnel "request", fed the client's "candidate", ended by "stop", by a newer accepted request
// of the same session, or when the slot goes with the session.
//
// "request": with a session peer already in the slot the failure reply goes out and the
// running tunnel stays. Otherwise start_vpn_helper runs; any error gives the failure reply
// (the error text stays internal). On success the client's trust entry is checked again: it
// must still be valid and permanent (a time-limited pairing gets no tunnel); if not, the new
// session peer is stopped and nothing is sent. Otherwise the offer reply goes out.
// A session peer that ended by itself keeps the slot until "stop" or the session's end, so a
// further request is answered with the failure reply.
//
// Threads: the client's session thread calls on_signal, which blocks for at most the ready
// wait (8 s) while a session peer starts; a "vc-vpn-helper-ready" thread only reads the one
// response line. Lifetime: one per session; the destructor stops the session peer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "crypto/crypto.h"
#include "msg/records.h"
#include "net/ip_address.h"
#include "vpn/vpn_rules.h"

namespace pellux::host::vpn {

// One running session peer process.
class HelperProcess {
 public:
  virtual ~HelperProcess() = default;
  // Writes `line` and "\n" to its standard input. Errors: "stdin" once the input is closed,
  // otherwise the system's text.
  virtual std::expected<void, std::string> write_line(std::string_view line) = 0;
  // The reader of its standard output, taken once, for the reader thread: it gives the next
  // line (at most `max` bytes) or nothing at the end of the output or for a longer line.
  using Reader = std::function<std::optional<std::string>(std::size_t max)>;
  virtual Reader take_reader() = 0;
  // stop_helper: closes standard input, terminates the process, waits for it and closes its
  // handles. Idempotent.
  virtual void stop() = 0;
};

// Starts `program` with `args`, standard input and output as pipes, standard error
// discarded, no console window.
using HelperLauncher = std::function<std::expected<std::unique_ptr<HelperProcess>, std::string>(
    const std::filesystem::path& program, std::span<const std::string> args)>;
// The launcher of the real program (os::ChildProcess).
HelperLauncher child_process_launcher();

// What a slot needs from its session and the host.
struct VpnContext {
  const proto::crypto::Ed25519Key* host_key = nullptr;  // outlives the slot
  std::optional<net::IpAddress> lan_address;            // session_lan_address
  std::uint16_t host_port = 0;                          // the port the host listens on
  std::string stun_server;                              // the stun_server setting, or empty
  std::function<std::expected<std::filesystem::path, std::string>()> executable_path;
  HelperLauncher launch;
  std::function<std::int64_t()> unix_now;         // whole seconds since 1970
  std::function<bool()> permanently_trusted;      // the client's entry valid and permanent
  std::function<void(std::string json)> send;     // a kind-55 message to the client
  std::chrono::milliseconds ready_wait = kReadyWait;
};

class VpnSlot {
 public:
  explicit VpnSlot(VpnContext context);
  VpnSlot(const VpnSlot&) = delete;
  VpnSlot& operator=(const VpnSlot&) = delete;
  ~VpnSlot();

  // One kind-55 payload that the session's routing let through. Unparsable payloads and
  // unknown actions are dropped.
  void on_signal(proto::ByteView payload);

  // Whether a session peer holds the slot (for tests and logs).
  bool occupied() const { return running_ != nullptr; }
  // Stops the session peer, if any, and empties the slot.
  void stop();

  // Starts a session peer for `request` and gives it with the offer reply, or an error text.
  struct Started {
    std::unique_ptr<HelperProcess> process;
    std::string offer_reply;
  };
  std::expected<Started, std::string> start_vpn_helper(const proto::VpnSignal& request);

 private:
  void on_request(const proto::VpnSignal& request);
  std::expected<void, std::string> forward_vpn_candidate(const proto::VpnSignal& candidate);

  VpnContext context_;
  std::unique_ptr<HelperProcess> running_;
  std::string running_request_id_;
};

}  // namespace pellux::host::vpn
