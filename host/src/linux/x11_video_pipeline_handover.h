// The hand-over between the two threads of an X11 video stream: "vc-video" captures and
// converts picture n+1 into a ring slot while "vc-encode" encodes picture n and sends its
// frame. Capture and conversion of one picture thus overlap the encoding of the one before,
// instead of waiting for it.
//
// Jobs go through in the order they were offered, each exactly once: the encoding thread
// takes the oldest, encodes the slot it names and reports it finished. At most `capacity`
// jobs are unfinished at any time (waiting or being encoded); offer() refuses more. With
// capacity 2 and a ring of kPictureRing = 2 pictures used in turn, the picture that
// "vc-video" converts into next is never one the encoder may still read, whatever the
// pacing's own counts say (its stall guard may reset them while an encode still runs): a
// conversion starts only while at most one job is unfinished, and since jobs finish in
// order, that one is the last offered, in the other picture.
//
// What the encoder thread reports back (finished jobs, with the instant and the number of
// access units each gave) is collected by "vc-video" on its next pass, where the pacing's
// encoder flow and the statistics live.
//
// Threads: offer / take_finished / has_room / wait_finished(_until) from the capturing thread,
// next / finish from the encoding thread, close and failed from either. One mutex, held only
// for the queue's update.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media_time.h"

namespace pellux::host::linux_x11 {

// The converted pictures of one stream: one the encoder reads while the next is written.
// (The pacing's ring of three is the Windows pipeline's textures; its slot numbers are not
// used here.)
inline constexpr std::uint32_t kPictureRing = 2;

struct EncodeJob {
  std::uint64_t sequence = 0;  // 1, 2, 3, … in the order the pictures were converted
  std::uint32_t slot = 0;      // the ring slot that holds the converted picture
  bool key_frame = false;      // the key-frame request taken for this picture
  bool operator==(const EncodeJob&) const = default;
};

struct FinishedJob {
  std::uint64_t sequence = 0;
  platform::MediaTime at{};  // when its encode returned
  std::size_t outputs = 0;   // access units it gave (normally 1)
};

class FrameHandover {
 public:
  explicit FrameHandover(std::size_t capacity) : capacity_(capacity) {}

  // Whether an offer would be taken now (fewer than `capacity` unfinished, not closed).
  bool has_room() const;
  // Queues a job for the encoding thread; false when full or closed (nothing is queued).
  bool offer(const EncodeJob& job);
  // The jobs finished since the last call, oldest first.
  std::vector<FinishedJob> take_finished();
  // Waits up to `timeout` for a finished job not yet taken (or the close).
  void wait_finished(std::chrono::milliseconds timeout);
  // The same until `deadline`, to the clock's precision: the capturing thread waits so for
  // the end of a frame interval while a picture is being encoded, and wakes at the instant
  // the interval ends, not on the next millisecond tick after it.
  void wait_finished_until(platform::MediaTime deadline);

  // The encoding thread: the oldest waiting job, waiting for one; nothing once closed.
  std::optional<EncodeJob> next();
  // The encoding thread is done with the job next() gave (its slot may be written again).
  void finish(const FinishedJob& finished);
  // The encoding thread hit a fatal error (already reported to the client); closes too.
  void fail();

  // Wakes both threads; next() answers nothing from now on and offer() refuses.
  void close();
  bool failed() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable job_finished_;
  std::deque<EncodeJob> waiting_;         // guarded by mutex_
  std::size_t encoding_ = 0;              // jobs taken by next() and not finished; mutex_
  std::vector<FinishedJob> finished_;     // guarded by mutex_
  bool closed_ = false;                   // guarded by mutex_
  bool failed_ = false;                   // guarded by mutex_
};

}  // namespace pellux::host::linux_x11
