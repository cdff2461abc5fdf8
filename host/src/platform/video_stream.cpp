#include "platform/video_stream.h"

#include <utility>

namespace pellux::host::platform {

VideoStream::VideoStream(StreamFacts facts, std::shared_ptr<StreamShared> shared,
                         std::thread pipeline, std::shared_ptr<std::atomic<bool>> audio_stop)
    : facts_(std::move(facts)),
      shared_(std::move(shared)),
      pipeline_(std::move(pipeline)),
      audio_stop_(std::move(audio_stop)) {}

VideoStream& VideoStream::operator=(VideoStream&& other) noexcept {
  if (this != &other) {
    stop();
    facts_ = std::move(other.facts_);
    shared_ = std::move(other.shared_);
    pipeline_ = std::move(other.pipeline_);
    audio_stop_ = std::move(other.audio_stop_);
  }
  return *this;
}

VideoStream::~VideoStream() { stop(); }

void VideoStream::stop() {
  if (shared_) shared_->request_stop();
  if (audio_stop_) audio_stop_->store(true);
  if (pipeline_.joinable()) pipeline_.join();
  shared_.reset();
  audio_stop_.reset();
}

void VideoStream::request_key_frame() {
  if (shared_) shared_->request_key_frame();
}

void VideoStream::set_bitrate(std::uint64_t kbps) {
  if (shared_) shared_->set_bitrate(kbps);
}

PipelineCounters VideoStream::counters() const { return shared_ ? shared_->counters() : PipelineCounters{}; }

}  // namespace pellux::host::platform
