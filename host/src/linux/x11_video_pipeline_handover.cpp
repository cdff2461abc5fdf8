/*
 * Moves encode jobs from waiting_ through the encoding_ count into finished_, each change made
 * under mutex_. The sum waiting_.size() + encoding_ is what capacity_ bounds, so next() leaves it
 * unchanged and finish() is what frees room. closed_ is never reset, so a close is final.
 */
#include "linux/x11_video_pipeline_handover.h"

#include <utility>

namespace pellux::host::linux_x11 {

bool FrameHandover::has_room() const {
  std::lock_guard lock(mutex_);
  return !closed_ && waiting_.size() + encoding_ < capacity_;
}

bool FrameHandover::offer(const EncodeJob& job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || waiting_.size() + encoding_ >= capacity_) return false;
    waiting_.push_back(job);
  }
  job_ready_.notify_one();
  return true;
}

std::vector<FinishedJob> FrameHandover::take_finished() {
  std::lock_guard lock(mutex_);
  return std::exchange(finished_, {});
}

void FrameHandover::wait_finished(std::chrono::milliseconds timeout) {
  wait_finished_until(platform::MediaClock::now() + timeout);
}

void FrameHandover::wait_finished_until(platform::MediaTime deadline) {
  std::unique_lock lock(mutex_);
  job_finished_.wait_until(lock, deadline, [this] { return closed_ || !finished_.empty(); });
}

std::optional<EncodeJob> FrameHandover::next() {
  std::unique_lock lock(mutex_);
  job_ready_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
  // Tested before the queue is read, so jobs still waiting at the close are not handed out.
  if (closed_) return std::nullopt;
  const EncodeJob job = waiting_.front();
  waiting_.pop_front();
  ++encoding_;
  return job;
}

void FrameHandover::finish(const FinishedJob& finished) {
  {
    std::lock_guard lock(mutex_);
    // The guard keeps the unsigned count from wrapping below zero to a huge value.
    if (encoding_ > 0) --encoding_;
    finished_.push_back(finished);
  }
  job_finished_.notify_one();
}

void FrameHandover::fail() {
  {
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
  // Comes after failed_ is set, so a thread woken by the close already sees the failure.
  close();
}

void FrameHandover::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  job_ready_.notify_all();
  job_finished_.notify_all();
}

bool FrameHandover::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace pellux::host::linux_x11
