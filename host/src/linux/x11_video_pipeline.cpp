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
#include "linux/x11_video_pipeline_handover.h"
#include "common/thread_name.h"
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

  // Waits up to `timeout` for a change inside the display. The change is only noted (the
  // damage is taken); the copy waits for grab(), which the loop calls once the pacing lets a
  // frame go, so that a change seen early is copied as late, and as fresh, as possible.
  // Returns kNewImage when a change is noted (or a new capturer wants its first image),
  // else why not.
  platform::CaptureEvent wait(std::chrono::milliseconds timeout, LastImage& last) {
    if (!capturer_) {
      std::this_thread::sleep_for(platform::kNoCaptureSourceSleep);
      recreate(last);
      return platform::CaptureEvent::kNoSource;
    }
    // A new capturer counts changes from its creation on, so its first image is taken
    // without waiting for one, as a new duplication delivers the desktop as it is.
    if (fresh_) return platform::CaptureEvent::kNewImage;
    auto change = capturer_->wait_for_change(timeout);
    if (!change) return lost(change.error(), last);
    if (*change == ScreenChange::timeout) return platform::CaptureEvent::kTimeout;
    return platform::CaptureEvent::kNewImage;
  }

  // Copies the display as it is now into `last` (kNewImage), or reports the loss. Damage
  // drawn since the change was noted is taken with the copy, which shows it: the copy waits
  // for the pacing, often most of an interval, and a drawing in that time whose notify came
  // only after the copy would bring the same picture once more (four frames in a hundred at
  // 1080p60, bench_linux_stream).
  platform::CaptureEvent grab(LastImage& last) {
    if (!capturer_) return platform::CaptureEvent::kNoSource;
    fresh_ = false;
    auto image = capturer_->grab(PendingDamage::take);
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

// What the encoding thread needs; it owns the encoder from its start on.
struct EncodeSide {
  Encoder encoder;
  platform::OutgoingSink sink;  // the thread's own copy
  std::shared_ptr<platform::StreamShared> shared;
  const std::vector<linux_desktop::FramePtr>* ring = nullptr;
  FrameHandover* handover = nullptr;
  MediaTime stream_start{};
  platform::PixelSize encoded{};
  bool h264 = true;
  std::chrono::milliseconds restart_bitrate_period{};
};

// The body of "vc-encode": takes the converted pictures in order, encodes each and sends its
// frame, and reports every job finished. Bitrate changes are applied here, before the next
// picture, because the encoder belongs to this thread. An encoder failure is fatal for the
// stream: the client is told, and the hand-over is closed so that "vc-video" ends too.
void run_encoder(EncodeSide side) {
  platform::ParameterSetStore parameter_sets;
  BitrateFollower bitrate(side.encoder.bitrate_change_restarts(), side.restart_bitrate_period);
  while (const std::optional<EncodeJob> job = side.handover->next()) {
    bitrate.take(side.shared->take_bitrate_change());
    bitrate.apply(side.encoder, MediaClock::now());
    auto packets = side.encoder.encode(*(*side.ring)[job->slot], job->key_frame);
    if (!packets) {
      stop_with(side.sink, packets.error());
      side.handover->fail();
      return;
    }
    for (const linux_desktop::EncodedPacket& packet : *packets) {
      const std::vector<proto::ByteView> units = proto::split_annex_b(packet.annex_b);
      const platform::EncoderOutput output = platform::sort_encoder_output(units, side.h264);
      // The encoders write their parameter sets in band before every IDR, so
      // there is no separate sequence header to fall back on.
      parameter_sets.take(output);
      if (auto frame = platform::frame_for_output(
              output, parameter_sets, side.h264,
              platform::frame_timestamp_us(side.stream_start, MediaClock::now()),
              static_cast<std::uint16_t>(side.encoded.width),
              static_cast<std::uint16_t>(side.encoded.height))) {
        send_frame(side.sink, std::move(*frame));
      }
    }
    side.handover->finish({job->sequence, MediaClock::now(), packets->size()});
  }
}

// Closes the hand-over and joins "vc-encode" however "vc-video" leaves its loop.
class EncoderThread {
 public:
  EncoderThread(FrameHandover& handover, EncodeSide side) : handover_(handover) {
    thread_ = std::thread([side = std::move(side)]() mutable {
      proto::set_current_thread_name("vc-encode");
      try {
        run_encoder(std::move(side));
      } catch (const std::exception& e) {
        log(fmt::format("vc-encode: {}", e.what()));
        side.handover->fail();
      }
    });
  }
  EncoderThread(const EncoderThread&) = delete;
  EncoderThread& operator=(const EncoderThread&) = delete;
  ~EncoderThread() {
    handover_.close();
    thread_.join();
  }

 private:
  FrameHandover& handover_;
  std::thread thread_;
};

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
  settings.x264_frame_threads = options.x264_frame_threads;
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
  // The pictures the conversion writes straight into and the encoder reads from.
  std::vector<linux_desktop::FramePtr> ring;
  for (std::uint32_t slot = 0; slot < kPictureRing; ++slot) {
    auto picture = converter->new_picture();
    if (!picture) {
      inputs.report.failed(picture.error());
      return;
    }
    ring.push_back(std::move(*picture));
  }
  log(platform::video_started_log(desktop, encoded, inputs.fps, inputs.h264));
  const MediaTime stream_start = MediaClock::now();
  inputs.report.succeeded({encoded.width, encoded.height});

  FrameHandover handover(platform::kMaxInFlight);
  EncoderThread encoding(handover, EncodeSide{std::move(*encoder), sink, shared, &ring, &handover,
                                              stream_start, encoded, inputs.h264,
                                              options.restart_bitrate_period});

  // ---- the loop
  platform::PacingState pacing = platform::make_pacing_state(inputs.fps);
  platform::VideoStatsWindow stats(stream_start, shared->counters());
  LastImage last;
  bool changed = false;  // a change was seen and is not copied yet
  std::uint64_t sequence = 0;

  while (!shared->stop_requested() && !sink.is_closed()) {
    // 1. What the encoding thread finished since the last pass. Each picture it encodes asks
    // for the next, as libavcodec's encode call returns the access unit of its input.
    if (handover.failed()) return;  // "vc-encode" told the client already
    for (const FinishedJob& finished : handover.take_finished()) {
      for (std::size_t n = 0; n < finished.outputs; ++n) {
        stats.count_output(platform::on_output_handled(pacing.encoder, finished.at));
      }
    }
    if (pacing.encoder.need_input == 0) platform::on_need_input(pacing.encoder);

    // 2. Stall guard, statistics (the bitrate is the encoding thread's).
    MediaTime now = MediaClock::now();
    if (auto stalled = platform::check_encoder_stall(pacing.encoder, now)) log(*stalled);
    if (auto line = stats.poll(now, shared->counters(), sink.queued_bytes(),
                               shared->target_bitrate_kbps())) {
      log(*line);
    }

    // 3. Capture. A change is taken from DAMAGE as soon as it comes, and copied once the
    // pacing lets a frame go: at once when the encoder is free and an interval has passed,
    // else at the instant it is. While an image is pending (it waits only for the queue or
    // for the encoder) or frames are in flight, the wait is 1 ms, so that a finished encode
    // is seen promptly; otherwise the half interval.
    platform::CaptureEvent event = platform::CaptureEvent::kTimeout;
    if (!changed) {
      const std::chrono::milliseconds timeout =
          pacing.pending ? platform::kInFlightAcquireTimeout : platform::acquire_timeout(pacing);
      event = source.wait(timeout, last);
      changed = event == platform::CaptureEvent::kNewImage;
      if (changed) event = platform::CaptureEvent::kTimeout;
    }
    now = MediaClock::now();
    if (changed) {
      if (platform::submit_allowed(pacing, now) && handover.has_room()) {
        // `now` stays the instant the pacing allowed the frame: counted after the copy, the
        // copy's few milliseconds would be added to every interval of a desktop that changes
        // at the stream's rate, and its pictures would drift later and merge.
        event = source.grab(last);
        changed = false;
      } else if (pacing.last_encode &&
                 now - *pacing.last_encode < pacing.interval) {
        // Held back by the interval only: sleep to the instant it allows, not a poll more;
        // with a picture in the encoder, until then or until it finishes, whichever comes
        // first (its output is collected on the next pass, and the rest of the interval
        // slept then).
        const MediaTime due = *pacing.last_encode + pacing.interval;
        if (pacing.encoder.in_flight == 0) {
          std::this_thread::sleep_until(due);
        } else {
          handover.wait_finished_until(due);
        }
        continue;
      } else {
        // Held back by the encoder: wake when it finishes a picture.
        handover.wait_finished(platform::kInFlightAcquireTimeout);
        continue;
      }
    }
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
    // The pacing's counts may have been reset by the stall guard while an encode still runs;
    // the hand-over's own count keeps the ring slot about to be written out of the encoder's
    // hands.
    if (!handover.has_room()) {
      handover.wait_finished(platform::kInFlightAcquireTimeout);
      continue;
    }
    const bool key_frame = shared->take_key_frame_request();
    ++sequence;
    const auto slot = static_cast<std::uint32_t>(sequence % kPictureRing);
    if (auto converted = converter->convert_into(last.bgra(), *ring[slot]); !converted) {
      return stop_with(sink, converted.error());
    }
    if (!handover.offer({sequence, slot, key_frame})) return;  // closed
    // The frame interval counts from the pass that decided to encode, as on Windows, where
    // the Blt and the asynchronous encoder's ProcessInput follow that decision at once. The
    // statistics line's encode time covers the conversion, the wait in the hand-over and the
    // encode.
    platform::on_submitted(pacing, decision, now);
    shared->count_encoded();
  }
}

platform::VideoPipelineBody video_pipeline_body(VideoPipelineOptions options) {
  return [options = std::move(options)](platform::VideoPipelineInputs inputs) {
    run_video_pipeline(std::move(inputs), options);
  };
}

}  // namespace pellux::host::linux_x11
