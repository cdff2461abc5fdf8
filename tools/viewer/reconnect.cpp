/*
 * Moves the link between its states as streams and losses are reported, and sets each retry time
 * from the losses since the last stream.
 */
#include "reconnect.h"

#include <algorithm>

namespace pellux::viewer {

std::chrono::milliseconds ReconnectPolicy::pause_before(std::uint32_t attempt) {
  using namespace std::chrono_literals;
  if (attempt <= 1) return 500ms;
  // The cap keeps the shift small: attempt 4 gives 500 ms * 8 = 4 s, and attempt 5 gives 8 s, cut
  // to 5 s.
  const std::uint32_t doublings = std::min<std::uint32_t>(attempt - 1, 4);
  return std::min<std::chrono::milliseconds>(500ms * (1u << doublings), 5000ms);
}

void ReconnectPolicy::streaming() {
  state_ = LinkState::Streaming;
  error_.clear();
  attempt_ = 0;
  ever_streamed_ = true;
}

void ReconnectPolicy::lost(const std::string& error, bool final, Clock::time_point now) {
  error_ = error;
  if (final || !ever_streamed_) {
    state_ = LinkState::Failed;
    return;
  }
  ++attempt_;
  state_ = LinkState::Waiting;
  retry_at_ = now + pause_before(attempt_);
}

// True once per wait, because it leaves Waiting.
bool ReconnectPolicy::due(Clock::time_point now) {
  if (state_ != LinkState::Waiting || now < retry_at_) return false;
  state_ = LinkState::Connecting;
  return true;
}

}  // namespace pellux::viewer
