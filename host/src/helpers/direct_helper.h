// The direct helpers of one client session: a pellux-direct-peer process per WebRTC offer
// of the client, its signalling relayed between the session (message kind 54) and the
// process's standard input and output, one JSON Signal per line.
//
// Rules of the relay:
// - an offer starts a helper unless the session holds kMaxDirectHelpers already (ended
//   processes count until the session ends) or one of the same session identifier (ASCII
//   letters compared without case); any other signal goes to the helper of its session
//   identifier, at most kMaxForwardedCandidates candidates each;
// - the helper's lines go back to the client while they are valid answers or candidates of
//   its session identifier, at most kMaxHelperLines, each at most kMaxHelperLineBytes with
//   its "\n"; the first line that breaks a rule ends the forwarding from that helper (the
//   process itself runs on until the session ends);
// - no error reaches the client or the log: a client that gets no answer takes another
//   road, and a missing program is announced by the hello's capabilities.
//
// Threads: DirectHelpers and the free functions run on the session's thread; each helper
// has one "direct-signaling" thread that only reads the process's output and sends through
// the session's thread-safe FrameSender. Lifetime: a helper lives from its offer until
// stop_helper, which the session calls for each when it ends (DirectHelpers does so at the
// latest when destroyed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "frame/frame_sender.h"
#include "msg/records.h"
#include "helpers/direct_rules.h"
#include "os/child_process.h"

namespace pellux::host::helpers {

// One started pellux-direct-peer.
struct DirectHelper {
  std::string session;  // the offer's session identifier
  std::optional<os::ChildProcess> process;
  std::size_t candidates_forwarded = 0;
  std::thread reader;  // "direct-signaling"

  DirectHelper() = default;
  DirectHelper(const DirectHelper&) = delete;
  DirectHelper& operator=(const DirectHelper&) = delete;
  ~DirectHelper();
};

// Starts `program` with "-port" and `port` (and "-stun=<server>" when the host's
// stun_server setting names one), writes the offer as its first line and starts
// the "direct-signaling" thread that sends the helper's lines to the client through
// `sender`. Errors: "offer" (not an offer, or it cannot be written as JSON), "helper
// unavailable" (the program does not start), "write" (the offer line), "reader" (no
// thread); after any of them the process is stopped again.
std::expected<std::unique_ptr<DirectHelper>, std::string> start_direct_helper(const std::filesystem::path& program,
                                                                              const proto::Signal& offer,
                                                                              std::uint16_t port,
                                                                              proto::FrameSender sender,
                                                                              const std::string& stun_server = {});

// Writes one client candidate to the helper's input. Errors: "candidate" (not a candidate,
// another session identifier, or 64 forwarded already), "stdin" (the input is closed) or
// the write's system text.
std::expected<void, std::string> forward_candidate(DirectHelper& helper, const proto::Signal& candidate);

// Closes the helper's input, ends the process, waits for it and for its reader thread.
// Does nothing more when called again.
void stop_helper(DirectHelper& helper);

// The body of a "direct-signaling" thread (exposed for tests): relays the helper's output
// lines under the rules above until one breaks them or the output ends, then closes it.
void relay_helper_output(os::LineReader output, const std::string& session, proto::FrameSender sender);

// The direct helpers of one session.
class DirectHelpers {
 public:
  // `program` is the direct peer program beside the host's executable, or the error that
  // finding it gave ("helper path"); `port` is the host's listening port; `stun_server`
  // the stun_server setting (empty: the helper's own default).
  DirectHelpers(std::expected<std::filesystem::path, std::string> program, std::uint16_t port,
                proto::FrameSender sender, std::string stun_server = {});
  DirectHelpers(const DirectHelpers&) = delete;
  DirectHelpers& operator=(const DirectHelpers&) = delete;
  ~DirectHelpers() { stop_all(); }

  // One kind-54 payload the session let through (authorized, trusted, not time-limited,
  // within its size limit). An unparsable or invalid Signal is dropped.
  void on_signal(proto::ByteView payload);
  // Stops every helper; the list stays, so later offers are still counted.
  void stop_all();
  const std::vector<std::unique_ptr<DirectHelper>>& helpers() const { return helpers_; }

 private:
  std::expected<std::filesystem::path, std::string> program_;
  std::uint16_t port_;
  proto::FrameSender sender_;
  std::string stun_server_;
  std::vector<std::unique_ptr<DirectHelper>> helpers_;
};

}  // namespace pellux::host::helpers
