// When the viewer connects again, and what its window says meanwhile.
//
// The first connection either reaches a stream or ends the viewer with its error (a host
// that was never reached, a device that is not paired, a refused pairing: retrying would
// only repeat the error). Once a stream has run, a dropped connection is retried after a
// growing pause (0.5 s, 1 s, 2 s, 4 s, then every 5 s) for as long as the window is open,
// and a stream that runs again resets the pause. An error that no retry can mend (the
// device is no longer paired) ends the retries at any time.
//
// Pure; time is passed in. One thread (the network thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pellux::viewer {

enum class LinkState {
  Connecting,  // the first connection, or a retry, is under way
  Streaming,
  Waiting,     // lost; the next attempt is due at retry_at()
  Failed,      // given up; error() says why
};

class ReconnectPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  LinkState state() const { return state_; }
  const std::string& error() const { return error_; }
  Clock::time_point retry_at() const { return retry_at_; }
  std::uint32_t attempt() const { return attempt_; }  // retries since the last stream

  void streaming();
  // The connection failed or dropped with `error`; `final` for an error no retry mends.
  void lost(const std::string& error, bool final, Clock::time_point now);
  // True when a new attempt is due: the state turns Connecting.
  bool due(Clock::time_point now);

  static std::chrono::milliseconds pause_before(std::uint32_t attempt);

 private:
  LinkState state_ = LinkState::Connecting;
  std::string error_;
  Clock::time_point retry_at_{};
  std::uint32_t attempt_ = 0;
  bool ever_streamed_ = false;
};

}  // namespace pellux::viewer
