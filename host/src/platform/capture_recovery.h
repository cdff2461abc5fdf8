// The recovery of a lost capture source, the same on every backend: a source that failed
// (Windows: the duplication's access was lost, e.g. to a UAC prompt, the sign-in screen or a
// mode change; Linux: the display went away or changed size) is dropped and re-created, and
// while none is held each pass sleeps kNoCaptureSourceSleep (200 ms, capture_pacing.h) and
// tries again. A re-created source is taken only when it has the size the stream started
// with: the encoder and the client were set up for that size, so a desktop of another size
// pauses the picture (the client keeps the last image, refreshed by at most two repeats)
// until the size is back or the session starts a new stream.
//
// One log line per loss, not one per 200-ms retry: "video: capture lost ({}); waiting for
// the display" when the first failure of a loss is seen, "video: capture resumed" when a
// source of the start size is held again.
//
// Threads: a value type owned by the pipeline thread "vc-video".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/encoded_size.h"

namespace pellux::host::platform {

class CaptureRecovery {
 public:
  explicit CaptureRecovery(PixelSize start_size) : start_size_(start_size) {}

  PixelSize start_size() const { return start_size_; }

  // Whether a re-created source of `size` may be used: only at the start size.
  bool accepts(PixelSize size) const { return size == start_size_; }

  // The source failed with `error`; returns the log line for the first failure of a loss.
  std::optional<std::string> on_lost(std::string_view error);

  // An accepted source is held again; returns "video: capture resumed" when it ends a loss.
  std::optional<std::string> on_resumed();

  bool lost() const { return lost_; }

 private:
  PixelSize start_size_;
  bool lost_ = false;  // a loss was logged and no source has been accepted since
};

}  // namespace pellux::host::platform
