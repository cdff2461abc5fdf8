/*
 * Starts a stream's threads and turns the pipeline's one-shot report into either a running stream
 * or an error text. The report's two halves share a mutex-guarded channel that closes once, by a
 * success, a failure or the sender's destruction. The start moves the sending half into the
 * pipeline thread, blocks on the other half, and launches audio only after a success. Each path
 * that gives up on a started pipeline sets its stop flag before joining or detaching it.
 */
#include "platform/stream_start.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "i18n/tr.h"
#include "log/log.h"
#include "platform/display_list.h"

namespace pellux::host::platform {
namespace detail {

struct StartChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<StartOutcome> outcome;  // guarded by mutex
  bool closed = false;                  // guarded by mutex: reported or abandoned

  // The first call wins and later ones change nothing, so the abandon that follows a sent report
  // in the destructor leaves its outcome in place. An empty value closes the channel without an
  // outcome.
  void close_with(std::optional<StartOutcome> value) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      closed = true;
      outcome = std::move(value);
    }
    changed.notify_all();
  }
};

}  // namespace detail

StartReport::StartReport(std::shared_ptr<detail::StartChannel> channel)
    : channel_(std::move(channel)) {}

StartReport& StartReport::operator=(StartReport&& other) noexcept {
  if (this != &other) {
    // The report held until now is closed first, so a start waiting on it wakes before this object
    // takes over another channel.
    abandon();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

StartReport::~StartReport() { abandon(); }

void StartReport::abandon() {
  if (channel_) channel_->close_with(std::nullopt);
  channel_.reset();
}

void StartReport::succeeded(EncodedSize size) {
  if (channel_) channel_->close_with(StartOutcome(size));
}

void StartReport::failed(std::string error) {
  if (channel_) channel_->close_with(StartOutcome(std::unexpect, std::move(error)));
}

StartReportWait::StartReportWait(std::shared_ptr<detail::StartChannel> channel)
    : channel_(std::move(channel)) {}

std::optional<StartOutcome> StartReportWait::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(channel_->mutex);
  // The condition is closed and not the presence of an outcome, so an abandoned report ends the
  // wait early. A report that came before this call is seen at once, because the condition is
  // checked before sleeping.
  channel_->changed.wait_for(lock, timeout, [&] { return channel_->closed; });
  return channel_->outcome;
}

std::pair<StartReport, StartReportWait> make_start_report() {
  auto channel = std::make_shared<detail::StartChannel>();
  return {StartReport(channel), StartReportWait(channel)};
}

namespace {

// Exceptions never leave a thread: a body that throws ends its pipeline with a log line
// (and, during set-up, an abandoned start report).
template <class Body>
void run_thread_body(std::string_view thread_name, Body&& body) {
  proto::set_current_thread_name(thread_name);
  try {
    body();
  } catch (const std::exception& e) {
    log(fmt::format("{}: {}", thread_name, e.what()));
  } catch (...) {
    log(fmt::format("{}: unknown exception", thread_name));
  }
}

}  // namespace

std::expected<VideoStream, std::string> start_video_stream_with(
    std::span<const proto::DisplayInfo> displays, const CaptureGeometryTable& capture,
    const StreamParams& params, const OutgoingSink& sink, VideoPipelineBody video,
    AudioPipelineBody audio, const StreamStartOptions& options) {
  auto chosen = choose_display(displays, params.display_id);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // The display may have vanished between the listing and this look-up.
  const std::optional<CaptureGeometry> geometry = capture.find(chosen->id);
  if (!geometry) return std::unexpected(i18n::tr(msg::kDisplayNotFound));
  const ClampedStream clamped = clamp_stream(params);

  auto shared = std::make_shared<StreamShared>(params.bitrate_kbps);
  auto [report, wait] = make_start_report();
  VideoPipelineInputs inputs{*geometry,        clamped.max_width, clamped.max_height,
                             clamped.fps,      params.bitrate_kbps, params.h264,
                             std::move(report), sink,             shared};
  // Once started, this thread must be joined, detached or moved out on every return path:
  // destroying a joinable std::thread ends the process.
  std::thread pipeline;
  try {
    // The inputs are move-only because of the report, hence the mutable lambda that moves them on
    // into the body. If the body throws during set-up, unwinding destroys the report and so wakes
    // the start.
    pipeline = std::thread([body = std::move(video), in = std::move(inputs)]() mutable {
      run_thread_body("vc-video", [&] { body(std::move(in)); });
    });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }

  const std::optional<StartOutcome> outcome = wait.wait(options.report_timeout);
  if (!outcome) {
    shared->request_stop();
    pipeline.detach();  // it holds everything it uses; no handle will wait for it
    return std::unexpected(i18n::tr(msg::kEncoderStartTimeout));
  }
  if (!*outcome) {
    // The outcome has two layers: the optional tells whether a report came, the expected inside it
    // whether set-up succeeded.
    shared->request_stop();
    pipeline.join();  // a pipeline that reported a failure returns
    return std::unexpected(outcome->error());
  }

  // Made even without audio, since the stream handle takes the flag either way. Shared ownership
  // keeps it valid for the detached audio thread after the handle is gone.
  auto audio_stop = std::make_shared<std::atomic<bool>>(false);
  if (params.audio) {
    try {
      std::thread([body = std::move(audio), out = sink, stop = audio_stop]() mutable {
        run_thread_body("vc-audio", [&] { body(std::move(out), std::move(stop)); });
      }).detach();
    } catch (const std::system_error& e) {
      // The pipeline is already streaming here, so the stop flag has to be set before the join,
      // which would otherwise wait for the stream to end by itself.
      shared->request_stop();
      pipeline.join();
      return std::unexpected(e.code().message());
    }
  }

  // Width and height are the encoded size from the report, not the requested maximum, while the
  // frame rate is the clamped one.
  StreamFacts facts{*chosen, geometry->rect, (*outcome)->width, (*outcome)->height,
                    clamped.fps, params.h264};
  return VideoStream(std::move(facts), std::move(shared), std::move(pipeline),
                     std::move(audio_stop));
}

}  // namespace pellux::host::platform
