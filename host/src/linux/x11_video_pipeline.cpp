#include "linux/x11_video_pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <thread>
#include <utility>

#include "i18n/tr.h"
#include "linux/convert.h"
#include "linux/encoder.h"
#include "linux/x11_capturer.h"
#include "linux/x11_connection.h"
#include "linux/x11_randr.h"
#include "log/log.h"
#include "msg/codec.h"
#include "nal/annex_b.h"
#include "platform/capture_pacing.h"
#include "platform/capture_recovery.h"
#include "platform/encoded_size.h"
#include "platform/encoder_flow.h"
#include "platform/media_time.h"
#include "platform/nal_rules.h"
#include "platform/video_stats.h"
#include "platform/video_texts.h"

namespace pellux::host::linux_x11 {
namespace {

using linux_desktop::BgraImage;
using linux_desktop::Converter;
using linux_desktop::Encoder;
using linux_desktop::EncoderSettings;
using linux_desktop::VideoCodec;
using platform::MediaClock;
using platform::MediaTime;

std::int32_t rect_width(const platform::DesktopRect& r) { return r.right - r.left; }
std::int32_t rect_height(const platform::DesktopRect& r) { return r.bottom - r.top; }

// The image the next encode or repeat converts. While the capturer lives it
// points into the capturer's own buffer (valid until its next grab); when the
// capturer is dropped the bytes are copied first, so a repeat after a lost
// display still has its image.
class LastImage {
 public:
  void point_at(const CapturedImage& image) {
    view_ = image;
    owned_.clear();
  }
  // Copies the image out of a capturer that is about to go.
  void detach() {
    if (view_.pixels.empty() || !owned_.empty()) return;
    owned_.assign(view_.pixels.begin(), view_.pixels.end());
    view_.pixels = owned_;
  }
  bool empty() const { return view_.pixels.empty(); }
  BgraImage bgra() const {
    return BgraImage{view_.pixels.data(), view_.width, view_.height,
                     static_cast<int>(view_.stride)};
  }

 private:
  CapturedImage view_;
  std::vector<std::uint8_t> owned_;
};

// The capture side: the capturer while one exists, and its re-creation.
class CaptureSource {
 public:
  CaptureSource(const VideoPipelineOptions& options, platform::CaptureGeometry display)
      : options_(options),
        display_(display),
        recovery_({static_cast<std::uint32_t>(std::max(0, rect_width(display.rect))),
                   static_cast<std::uint32_t>(std::max(0, rect_height(display.rect)))}) {}

  // The first capturer, for the set-up: its errors are the start report's.
  std::expected<void, std::string> open() {
    auto connection = X11Connection::open(display_name());
    if (!connection) return std::unexpected(connection.error());
    auto capturer = X11Capturer::create(std::move(*connection), display_);
    if (!capturer) {
      if (capturer.error().fault == CaptureFault::display_changed) {
        return std::unexpected(i18n::tr(msg::kDisplayNotFound));
      }
      return std::unexpected(capturer.error().text);
    }
    capturer_.emplace(std::move(*capturer));
    fresh_ = true;
    return {};
  }

  bool present() const { return capturer_.has_value(); }

  // One capture attempt with the pacing's time-out; a new image is left in
  // `last`.
  platform::CaptureEvent capture(std::chrono::milliseconds timeout, LastImage& last) {
    if (!capturer_) {
      std::this_thread::sleep_for(platform::kNoCaptureSourceSleep);
      recreate(last);
      return platform::CaptureEvent::kNoSource;
    }
    // A new capturer counts changes from its creation on, so its first image is taken
    // without waiting for one, as a new duplication delivers the desktop as it is.
    if (!fresh_) {
      auto change = capturer_->wait_for_change(timeout);
      if (!change) return lost(change.error(), last);
      if (*change == ScreenChange::timeout) return platform::CaptureEvent::kTimeout;
    }
    fresh_ = false;
    auto image = capturer_->grab();
    if (!image) return lost(image.error(), last);
    last.point_at(*image);
    return platform::CaptureEvent::kNewImage;
  }

 private:
  std::optional<std::string_view> display_name() const {
    if (!options_.display_name) return std::nullopt;
    return *options_.display_name;
  }

  platform::CaptureEvent lost(const CaptureError& error, LastImage& last) {
    if (auto line = recovery_.on_lost(error.text)) log(*line);
    drop(last);
    recreate(last);
    return platform::CaptureEvent::kSourceLost;
  }

  void drop(LastImage& last) {
    last.detach();
    capturer_.reset();
  }

  // A capturer for the same display (same provider and CRTC position) from a
  // fresh listing, taken only when it has the size the stream started with; its
  // position may have moved.
  void recreate(LastImage& last) {
    auto connection = X11Connection::open(display_name());
    if (!connection) return;
    auto listing = read_display_listing(*connection);
    if (!listing) return;
    const auto same =
        std::find_if(listing->capture.begin(), listing->capture.end(), [this](const auto& entry) {
          return entry.geometry.adapter == display_.adapter &&
                 entry.geometry.output == display_.output;
        });
    if (same == listing->capture.end()) return;
    const platform::DesktopRect& rect = same->geometry.rect;
    if (rect_width(rect) < 0 || rect_height(rect) < 0 ||
        !recovery_.accepts({static_cast<std::uint32_t>(rect_width(rect)),
                            static_cast<std::uint32_t>(rect_height(rect))})) {
      return;
    }
    auto capturer = X11Capturer::create(std::move(*connection), same->geometry);
    if (!capturer) return;
    last.detach();
    capturer_.emplace(std::move(*capturer));
    fresh_ = true;
    display_ = same->geometry;
    if (auto line = recovery_.on_resumed()) log(*line);
  }

  const VideoPipelineOptions& options_;
  platform::CaptureGeometry display_;
  std::optional<X11Capturer> capturer_;
  bool fresh_ = false;  // the capturer was just created: grab before any wait
  platform::CaptureRecovery recovery_;  // the start size, one log line per loss
};

// Bitrate changes on their way to the encoder (see the header: reopening
// encoders get at most one per period).
class BitrateFollower {
 public:
  BitrateFollower(bool restarts, std::chrono::milliseconds period)
      : restarts_(restarts), period_(period) {}

  void take(std::optional<std::uint64_t> kbps) {
    if (!kbps) return;
    pending_ = *kbps;
    has_pending_ = true;
  }

  void apply(Encoder& encoder, MediaTime now) {
    if (!has_pending_) return;
    if (restarts_ && applied_once_ && now - last_applied_ < period_) return;
    has_pending_ = false;
    if (auto applied = encoder.set_bitrate(pending_); !applied) {
      log(applied.error());
      return;
    }
    last_applied_ = now;
    applied_once_ = true;
  }

 private:
  // Plain values rather than optionals: g++ 12 misreads optionals of these as
  // uninitialised.
  bool restarts_;
  std::chrono::milliseconds period_;
  bool has_pending_ = false;
  std::uint64_t pending_ = 0;
  bool applied_once_ = false;
  MediaTime last_applied_{};
};

void send_frame(platform::OutgoingSink& sink, proto::Bytes frame) {
  sink.send(proto::MessageKind::Video, std::move(frame));
}

// The fatal end of a running stream.
void stop_with(platform::OutgoingSink& sink, const std::string& error) {
  log(platform::video_stopped_log(error));
  sink.send(proto::MessageKind::Status,
            proto::to_bytes(proto::to_json(platform::capture_stopped_status(error))));
}

}  // namespace

void run_video_pipeline(platform::VideoPipelineInputs inputs, const VideoPipelineOptions& options) {
  platform::OutgoingSink& sink = inputs.sink;
  const std::shared_ptr<platform::StreamShared>& shared = inputs.shared;

  // ---- set-up
  CaptureSource source(options, inputs.display);
  if (auto opened = source.open(); !opened) {
    inputs.report.failed(opened.error());
    return;
  }
  const platform::PixelSize desktop{
      static_cast<std::uint32_t>(std::max(0, rect_width(inputs.display.rect))),
      static_cast<std::uint32_t>(std::max(0, rect_height(inputs.display.rect)))};
  const platform::PixelSize encoded =
      platform::compute_encoded_size(desktop, inputs.max_width, inputs.max_height);

  EncoderSettings settings;
  settings.codec = inputs.h264 ? VideoCodec::kH264 : VideoCodec::kHevc;
  settings.width = static_cast<int>(encoded.width);
  settings.height = static_cast<int>(encoded.height);
  settings.fps = static_cast<int>(inputs.fps);
  settings.bitrate_kbps = inputs.bitrate_kbps;
  settings.software_preset = options.software_preset;
  auto encoder = options.candidates.empty() ? Encoder::open(settings)
                                            : Encoder::open(settings, options.candidates);
  if (!encoder) {
    inputs.report.failed(encoder.error());
    return;
  }
  auto converter =
      Converter::create(static_cast<int>(desktop.width), static_cast<int>(desktop.height),
                        settings.width, settings.height, encoder->input_format());
  if (!converter) {
    inputs.report.failed(converter.error());
    return;
  }
  log(platform::video_started_log(desktop, encoded, inputs.fps, inputs.h264));
  const MediaTime stream_start = MediaClock::now();
  inputs.report.succeeded({encoded.width, encoded.height});

  // ---- the loop
  platform::PacingState pacing = platform::make_pacing_state(inputs.fps);
  platform::VideoStatsWindow stats(stream_start, shared->counters());
  platform::ParameterSetStore parameter_sets;
  BitrateFollower bitrate(encoder->bitrate_change_restarts(), options.restart_bitrate_period);
  LastImage last;

  while (!shared->stop_requested() && !sink.is_closed()) {
    // 1. The encoder is always ready for its next picture; outputs were
    // collected with the encode that made them.
    if (pacing.encoder.need_input == 0) platform::on_need_input(pacing.encoder);

    // 2. Bitrate, stall guard, statistics.
    MediaTime now = MediaClock::now();
    bitrate.take(shared->take_bitrate_change());
    bitrate.apply(*encoder, now);
    if (auto stalled = platform::check_encoder_stall(pacing.encoder, now)) log(*stalled);
    if (auto line = stats.poll(now, shared->counters(), sink.queued_bytes(),
                               shared->target_bitrate_kbps())) {
      log(*line);
    }

    // 3. Capture. libavcodec hands each access unit back inside encode(), so no frame is in
    // flight between passes and acquire_timeout alone would always give the half interval.
    // An image that is pending (it waits only for the frame interval to pass) must not sit
    // behind that wait: it would miss its slot, and a desktop that changes at the stream's
    // rate would be sent at half of it. So a pass with an image pending polls, as the
    // Windows pipeline does while the encoder holds a frame.
    const std::chrono::milliseconds timeout =
        pacing.pending ? platform::kInFlightAcquireTimeout : platform::acquire_timeout(pacing);
    const platform::CaptureEvent event = source.capture(timeout, last);
    now = MediaClock::now();
    if (platform::on_capture(pacing, event, now)) stats.count_capture();

    // 4. Decide and act.
    const platform::PaceDecision decision =
        platform::decide(pacing,
                         {sink.queued_bytes(), shared->target_bitrate_kbps(),
                          shared->key_frame_requested()},
                         now);
    switch (decision.action) {
      case platform::PaceAction::kWait:
        if (decision.wait.count() > 0) std::this_thread::sleep_for(decision.wait);
        continue;
      case platform::PaceAction::kCongestionSkip:
        shared->count_congestion_skip();
        continue;
      case platform::PaceAction::kEncode:
      case platform::PaceAction::kRepeat:
        break;
    }
    if (last.empty()) continue;  // cannot happen: a decision to encode follows a capture
    const bool key_frame = shared->take_key_frame_request();
    auto picture = converter->convert(last.bgra());
    if (!picture) return stop_with(sink, picture.error());
    auto packets = encoder->encode(**picture, key_frame);
    if (!packets) return stop_with(sink, packets.error());
    // The frame interval counts from the pass that decided to encode, as on Windows, where
    // the Blt and the asynchronous encoder's ProcessInput follow that decision at once. Here
    // conversion and encoding run in between: counted from their end, their time is added to
    // every interval (a desktop changing at 30 fps streamed at 16 on four cores,
    // bench_linux_stream). The statistics line's encode time therefore covers both.
    platform::on_submitted(pacing, decision, now);
    shared->count_encoded();

    for (const linux_desktop::EncodedPacket& packet : *packets) {
      const std::vector<proto::ByteView> units = proto::split_annex_b(packet.annex_b);
      const platform::EncoderOutput output = platform::sort_encoder_output(units, inputs.h264);
      // The encoders write their parameter sets in band before every IDR, so
      // there is no separate sequence header to fall back on.
      parameter_sets.take(output);
      if (auto frame = platform::frame_for_output(
              output, parameter_sets, inputs.h264,
              platform::frame_timestamp_us(stream_start, MediaClock::now()),
              static_cast<std::uint16_t>(encoded.width),
              static_cast<std::uint16_t>(encoded.height))) {
        send_frame(sink, std::move(*frame));
      }
      stats.count_output(platform::on_output_handled(pacing.encoder, MediaClock::now()));
    }
  }
}

platform::VideoPipelineBody video_pipeline_body(VideoPipelineOptions options) {
  return [options = std::move(options)](platform::VideoPipelineInputs inputs) {
    run_video_pipeline(std::move(inputs), options);
  };
}

}  // namespace pellux::host::linux_x11
