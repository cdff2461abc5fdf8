#include "linux/audio_capture.h"

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <utility>

#include "common/thread_name.h"
#include "linux/audio_pulse.h"
#include "log/log.h"
#include "msg/kind.h"
#include "platform/audio_packet.h"
#include "platform/audio_restart.h"
#include "platform/media_time.h"

namespace pellux::host::linux_desktop {
namespace {

using LogFn = std::function<void(std::string_view)>;

class Capture {
 public:
  Capture(platform::OutgoingSink sink, std::shared_ptr<std::atomic<bool>> stop,
          AudioCaptureOptions options)
      : sink_(std::move(sink)),
        stop_(std::move(stop)),
        server_(std::move(options.server)),
        log_(options.log ? std::move(options.log)
                         : LogFn([](std::string_view line) { host::log(line); })),
        counters_(options.counters ? std::move(options.counters)
                                   : std::make_shared<AudioCaptureCounters>()) {}

  void run() {
    platform::AudioRetryLog retry_log;
    while (!stopped()) {
      const std::expected<void, std::string> ended = capture_once(retry_log);
      // An error seen while stopping is the stop itself (or a closed connection), not a
      // failure of the sound server.
      if (ended || stopped()) continue;
      counters_->failures.fetch_add(1, std::memory_order_relaxed);
      if (auto line = retry_log.on_failure(ended.error())) log_(*line);
      pause(platform::kAudioRetryPause);
    }
  }

 private:
  bool stopped() const { return stop_->load() || sink_.is_closed(); }

  // Sleeps in poll-sized steps, so a stop request during the pause is seen at once.
  void pause(std::chrono::milliseconds length) const {
    const platform::MediaTime until = platform::MediaClock::now() + length;
    while (!stopped() && platform::MediaClock::now() < until) {
      std::this_thread::sleep_for(platform::kAudioPollSleep);
    }
  }

  // One opened device, until a stop flag (success), a change of the default sink (success:
  // a planned restart) or a failure (its text).
  std::expected<void, std::string> capture_once(platform::AudioRetryLog& retry_log) {
    auto opened = PulseLoopback::open(server_, [this] { return stopped(); });
    if (!opened) return std::unexpected(std::move(opened.error()));
    PulseLoopback& device = **opened;
    const platform::MixFormat format = device.format();
    log_(platform::audio_opened_log(format));
    retry_log.on_opened();

    const AudioFragmentFn send = [&](proto::ByteView samples, std::uint32_t frames, bool silent) {
      // The queue is read before the conversion: a dropped packet costs nothing.
      if (!platform::audio_packet_may_send(sink_.queued_bytes())) {
        counters_->packets_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      sink_.send(proto::MessageKind::Audio,
                 platform::build_audio_packet(format, samples, frames, silent));
      counters_->packets_sent.fetch_add(1, std::memory_order_relaxed);
    };

    platform::MediaTime last_check = platform::MediaClock::now();
    while (!stopped()) {
      if (auto pumped = device.pump(platform::kAudioPollSleep, send); !pumped) return pumped;
      if (auto answer = device.take_default_sink();
          answer && platform::default_device_changed(device.sink_name(), *answer)) {
        log_(platform::kAudioDeviceChangedLog);
        return {};
      }
      const platform::MediaTime now = platform::MediaClock::now();
      if (platform::device_check_due(last_check, now)) {
        last_check = now;
        device.query_default_sink();
      }
    }
    return {};
  }

  platform::OutgoingSink sink_;
  const std::shared_ptr<std::atomic<bool>> stop_;
  const std::string server_;
  const LogFn log_;
  const std::shared_ptr<AudioCaptureCounters> counters_;
};

}  // namespace

void run_audio_capture(platform::OutgoingSink sink, std::shared_ptr<std::atomic<bool>> stop,
                       AudioCaptureOptions options) {
  Capture(std::move(sink), std::move(stop), std::move(options)).run();
}

platform::AudioPipelineBody audio_capture_body(AudioCaptureOptions options) {
  return [options = std::move(options)](platform::OutgoingSink sink,
                                        std::shared_ptr<std::atomic<bool>> stop) {
    run_audio_capture(std::move(sink), std::move(stop), options);
  };
}

AudioCaptureThread::AudioCaptureThread(std::thread thread, std::shared_future<void> ended,
                                       std::shared_ptr<std::atomic<bool>> stop,
                                       std::shared_ptr<AudioCaptureCounters> counters)
    : thread_(std::move(thread)),
      ended_(std::move(ended)),
      stop_(std::move(stop)),
      counters_(std::move(counters)) {}

AudioCaptureThread& AudioCaptureThread::operator=(AudioCaptureThread&& other) noexcept {
  if (this != &other) {
    stop_and_join();
    thread_ = std::move(other.thread_);
    ended_ = std::move(other.ended_);
    stop_ = std::move(other.stop_);
    counters_ = std::move(other.counters_);
  }
  return *this;
}

AudioCaptureThread::~AudioCaptureThread() { stop_and_join(); }

bool AudioCaptureThread::running() const {
  return ended_.valid() && ended_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool AudioCaptureThread::stop_and_wait(std::chrono::milliseconds guard) {
  if (stop_) stop_->store(true);
  if (!thread_.joinable()) return true;
  if (ended_.wait_for(guard) != std::future_status::ready) return false;
  thread_.join();
  return true;
}

void AudioCaptureThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

void AudioCaptureThread::stop_and_join() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

std::expected<AudioCaptureThread, std::string> start_audio_capture(
    platform::OutgoingSink sink, std::shared_ptr<std::atomic<bool>> stop,
    AudioCaptureOptions options) {
  if (!options.counters) options.counters = std::make_shared<AudioCaptureCounters>();
  auto counters = options.counters;
  std::promise<void> end_signal;
  std::shared_future<void> ended = end_signal.get_future().share();
  try {
    std::thread thread([sink = std::move(sink), stop, options = std::move(options),
                        end_signal = std::move(end_signal)]() mutable {
      proto::set_current_thread_name("vc-audio");
      // Nothing may leave the thread's top: a throw here would end the whole host.
      try {
        run_audio_capture(std::move(sink), std::move(stop), std::move(options));
      } catch (const std::exception& e) {
        host::log(fmt::format("vc-audio: {}", e.what()));
      } catch (...) {
        host::log("vc-audio: unknown exception");
      }
      end_signal.set_value();
    });
    return AudioCaptureThread(std::move(thread), std::move(ended), std::move(stop),
                              std::move(counters));
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
}

}  // namespace pellux::host::linux_desktop
