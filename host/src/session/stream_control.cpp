/*
 * Carries out the client's stream requests by calling the platform and updating the stream record
 * in SessionShared. Handlers with a payload parse it first and leave everything unchanged when
 * that fails. A start tears down the old stream, may fit the display, starts the new pipeline,
 * announces it and only then publishes it in the record. The other handlers work on that record:
 * the bitrate and round-trip values they store are what the stream thread's once-a-second round
 * adapts from, so both sides take the shared mutex.
 */
#include "session/stream_control.h"

#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "msg/codec.h"
#include "platform/stream_params.h"
#include "session/adaptation.h"

namespace pellux::host::session {

void wait_for_settle(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

StreamControl::StreamControl(std::shared_ptr<platform::DesktopPlatform> platform,
                             std::shared_ptr<SessionShared> shared,
                             platform::InputInjector& injector, proto::FrameSender sender,
                             SteadyNow now, SettleWait settle_wait)
    : platform_(std::move(platform)),
      shared_(std::move(shared)),
      injector_(injector),
      sender_(std::move(sender)),
      now_(std::move(now)),
      settle_wait_(std::move(settle_wait)) {}

void StreamControl::on_stream_config(proto::ByteView payload) {
  auto parsed = proto::parse<proto::StreamConfig>(payload);
  if (!parsed) return;
  const proto::StreamConfig& config = *parsed;

  const bool wants_fit = config.virtual_display.has_value();
  // Both are declared outside the locked block, so that what is moved into them outlives the lock.
  std::optional<platform::VideoStream> old_stream;
  std::optional<platform::ModeGuard> old_guard;
  bool fit_now = false;
  {
    std::lock_guard lock(shared_->mutex);
    old_stream = std::move(shared_->stream.stream);
    // A moved-from optional still counts as holding a value, so it has to be emptied; otherwise
    // the checks in on_key_frame and on_bitrate would pass on a handle that is gone.
    shared_->stream.stream.reset();
    if (!wants_fit || shared_->time_limited) {
      old_guard = std::move(shared_->stream.fit_guard);
      shared_->stream.fit_guard.reset();
    } else {
      // A guard from an earlier start means the display is already fitted, so a restart skips both
      // the mode change and the settling wait.
      fit_now = !shared_->stream.fit_guard.has_value();
    }
  }
  // The old pipeline ends before its display mode comes back, and both before the new start.
  old_stream.reset();
  old_guard.reset();

  if (fit_now) {
    std::optional<platform::ModeGuard> guard = platform_->fit_display_mode(
        config.display_id, config.virtual_display->width, config.virtual_display->height);
    if (guard) {
      {
        std::lock_guard lock(shared_->mutex);
        // Stored before the wait and kept even if the stream start below fails, so a retry finds
        // the display already fitted.
        shared_->stream.fit_guard = std::move(guard);
      }
      settle_wait_(kFitSettleDelay);
    }
  }

  // A ceiling of 8000 with a start bitrate of 3000 gives 3000; without a start bitrate the target
  // is the ceiling itself.
  const std::int64_t target = initial_target_kbps(config);
  auto started = platform_->start_video_stream(
      platform::stream_params_from(config, stream_kbps(target)), sender_);
  // The record has held no stream since the top of this method, so the stream thread's ticks stay
  // idle until a later start succeeds.
  if (!started) {
    host::log(fmt::format("start stream failed: {}", started.error()));
    proto::ErrorReply reply{started.error(), std::string(kCaptureFailedCode), started.error()};
    sender_.send(proto::MessageKind::Error, proto::to_bytes(proto::to_json(reply)));
    return;
  }

  // A reference into the new stream, so it is used up before the stream is moved into the record;
  // info keeps its own copy.
  const platform::StreamFacts& facts = started->facts();
  injector_.set_target_display(facts.display);
  const proto::StreamInfo info{facts.display, facts.width, facts.height,
                               static_cast<std::int64_t>(facts.fps),
                               facts.h264 ? proto::Codec::H264 : proto::Codec::Hevc};
  sender_.send(proto::MessageKind::StreamStarted, proto::to_bytes(proto::to_json(info)));
  {
    std::lock_guard lock(shared_->mutex);
    StreamState& s = shared_->stream;
    s.stream = std::move(*started);
    s.info = info;
    s.ceiling_kbps = config.bitrate_kbps;
    s.target_kbps = target;
    s.adaptive = config.adaptive_bitrate;
    // The new pipeline counts from 0. A leftover count of 5000 would make frames_since report 0
    // until the new stream had passed it.
    s.last_encoded = 0;
    s.last_skipped = 0;
    s.latest_rtt_ms.reset();
    s.samples.clear();
  }
  platform_->set_keep_awake(true);
}

void StreamControl::on_stop() {
  // Destroyed when the method returns, after the inner block has released the lock.
  std::optional<platform::VideoStream> old_stream;
  {
    std::lock_guard lock(shared_->mutex);
    old_stream = std::move(shared_->stream.stream);
    shared_->stream.stream.reset();
  }
}

void StreamControl::on_key_frame() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stream.stream) shared_->stream.stream->request_key_frame();
}

void StreamControl::on_bitrate(proto::ByteView payload) {
  auto update = proto::parse<proto::BitrateUpdate>(payload);
  if (!update) return;
  std::lock_guard lock(shared_->mutex);
  StreamState& s = shared_->stream;
  // These values are stored without a stream too, but the next start replaces them with those of
  // its own request.
  s.ceiling_kbps = update->bitrate_kbps;
  s.target_kbps = update->bitrate_kbps;
  s.adaptive = update->adaptive;
  if (s.stream) s.stream->set_bitrate(stream_kbps(update->bitrate_kbps));
}

void StreamControl::on_client_stats(proto::ByteView payload) {
  auto stats = proto::parse<proto::ClientStats>(payload);
  if (!stats) return;
  const SteadyClock::time_point now = now_();
  std::lock_guard lock(shared_->mutex);
  record_rtt_sample(shared_->stream.samples, now, stats->rtt_ms);
  shared_->stream.latest_rtt_ms = stats->rtt_ms;
}

}  // namespace pellux::host::session
