// The control channel of pellux-test-host: one command per line on standard input, and for
// each an answer that ends with a line "ok ..." or "error ...", any lines before it being
// data. The tests use it to play the PC's user and to move time.
//
//   advance SECONDS          the clocks jump forward; the grants that are due then end at
//                            once (the expiry ticker's work), before the answer
//   consent own|other:S|decline|none    the answer of the next pairing dialogs; "none"
//                            keeps them open, unanswered, until another answer is set
//   receive-files on|off     the user's "receive files" switch
//   pairing on|off           the user's "allow new devices" switch
//   sync-clipboard on|off    the user's clipboard sharing switch
//   pair CLIENT_ID[:SECONDS] pairs a device as the consent dialog would
//   copy TEXT                the PC's user copies TEXT
//   status                   "ok sessions=N pipelines=N frames=N locks=N"
//   sinks                    "ok sinks=N queued=BYTES max=BYTES": the send queues of the
//                            live sessions that stream (observed_platform.h)
//   notifications            one line "notification TEXT" per tray notification so far
//   injected                 one line per call of the sessions' input injectors, in order:
//                            "event N JSON", "release-all N" or "target N DISPLAY_ID" (N
//                            counts the injectors handed out, from 0)
//   clipboard                "text TEXT" or "image BYTES" when the PC clipboard holds one
//   memory                   "ok vmhwm_kib=N vmrss_kib=N" from /proc/self/status
//
// Threads: handle runs on the main thread; what it touches is thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "observed_platform.h"
#include "options.h"
#include "session/host_state.h"
#include "store/clock.h"

namespace pellux::e2e {

// The system's clocks plus an offset in whole seconds that only grows.
class TestClock {
 public:
  std::int64_t unix_now() const { return host::store::system_unix_seconds() + offset_.load(); }
  host::session::SteadyClock::time_point steady_now() const {
    return host::session::SteadyClock::now() + std::chrono::seconds(offset_.load());
  }
  void advance(std::int64_t seconds) { offset_ += seconds; }

 private:
  std::atomic<std::int64_t> offset_{0};
};

void apply_consent(host::test_support::FakePlatform& fake, const ConsentScript& consent);

class Control {
 public:
  Control(std::shared_ptr<host::session::HostState> state, std::shared_ptr<ObservedPlatform> platform,
          std::shared_ptr<TestClock> clock)
      : state_(std::move(state)), platform_(std::move(platform)), clock_(std::move(clock)) {}

  // The whole answer to one command line, each line ending in "\n".
  std::string handle(std::string_view line);

 private:
  std::shared_ptr<host::session::HostState> state_;
  std::shared_ptr<ObservedPlatform> platform_;
  std::shared_ptr<TestClock> clock_;
};

}  // namespace pellux::e2e
