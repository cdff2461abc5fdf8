/*
 * Joins each session's injector to the streams it starts, through a probe held in a thread-local
 * variable. new_input_injector makes the probe and must run first on a thread; start_video_stream
 * then stores a copy of the sink in it, and sinks() reads the queues from any thread. The list
 * holds the probes weakly, so it keeps no session's probe alive.
 */
#include "observed_platform.h"

#include <algorithm>

namespace pellux::e2e {
namespace {

// The session that the calling connection thread serves (see the header).
thread_local std::shared_ptr<ObservedPlatform::SessionProbe> t_current_probe;

// Hands every call to the fake's injector; its end is the end of the session.
class ObservedInjector final : public host::platform::InputInjector {
 public:
  ObservedInjector(std::unique_ptr<host::platform::InputInjector> inner,
                   std::shared_ptr<ObservedPlatform::SessionProbe> probe)
      : inner_(std::move(inner)), probe_(std::move(probe)) {}
  ~ObservedInjector() override {
    // The reset must be explicit: the thread-local variable may still hold the probe after the
    // injector is gone, and the sink with it.
    std::lock_guard lock(probe_->mutex);
    probe_->sink.reset();
  }
  void set_target_display(const proto::DisplayInfo& display) override {
    inner_->set_target_display(display);
  }
  void inject(const host::platform::InjectorEvent& event) override { inner_->inject(event); }
  void release_all() override { inner_->release_all(); }

 private:
  std::unique_ptr<host::platform::InputInjector> inner_;
  std::shared_ptr<ObservedPlatform::SessionProbe> probe_;
};

}  // namespace

ObservedPlatform::ObservedPlatform(std::shared_ptr<host::test_support::FakePlatform> fake)
    : fake_(std::move(fake)) {}

std::unique_ptr<host::platform::InputInjector> ObservedPlatform::new_input_injector() {
  auto probe = std::make_shared<SessionProbe>();
  {
    std::lock_guard lock(mutex_);
    // Without this the list would grow by one dead entry per session.
    std::erase_if(probes_, [](const std::weak_ptr<SessionProbe>& p) { return p.expired(); });
    probes_.push_back(probe);
  }
  t_current_probe = probe;
  return std::make_unique<ObservedInjector>(fake_->new_input_injector(), std::move(probe));
}

std::expected<host::platform::VideoStream, std::string> ObservedPlatform::start_video_stream(
    const host::platform::StreamParams& params, host::platform::OutgoingSink sink) {
  // A thread that has made no injector still gets its stream, only unobserved.
  if (auto probe = t_current_probe) {
    std::lock_guard lock(probe->mutex);
    // A later stream of the session replaces the sink, so a session counts once.
    probe->sink.emplace(sink);
  }
  return fake_->start_video_stream(params, std::move(sink));
}

SinkReport ObservedPlatform::sinks() const {
  // Strong references are collected first, so mutex_ is free again before a probe's mutex is
  // taken.
  std::vector<std::shared_ptr<SessionProbe>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : probes_) {
      if (auto p = weak.lock()) live.push_back(std::move(p));
    }
  }
  SinkReport report;
  for (const auto& probe : live) {
    std::lock_guard lock(probe->mutex);
    if (!probe->sink) continue;
    const std::uint64_t queued = probe->sink->queued_bytes();
    ++report.sinks;
    report.queued_total += queued;
    report.queued_max = std::max(report.queued_max, queued);
  }
  return report;
}

}  // namespace pellux::e2e
