/*
 * Runs one video stream from set-up to stop on the calling thread. Set-up opens the display's
 * device, chooses duplication or GDI, and builds the encoder and whatever conversion that pair
 * needs. Each pass of the loop then drains the encoder, captures, lets the pacing decide, and
 * perhaps converts and submits one picture. The pacing state ties these steps together, so encoder
 * events, capture results and submissions must all be reported to it. Errors before the success
 * report fail the start; later ones end the running stream with a status message.
 */
#include "win/capture/video_pipeline.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "msg/codec.h"
#include "platform/capture_pacing.h"
#include "platform/capture_recovery.h"
#include "platform/encoded_size.h"
#include "platform/encoder_flow.h"
#include "platform/encoder_settings.h"
#include "platform/media_time.h"
#include "platform/nv12_convert.h"
#include "platform/video_stats.h"
#include "platform/video_texts.h"
#include "win/capture/duplication.h"
#include "win/capture/gdi_capture.h"
#include "win/display/win_error.h"
#include "win/encode/media_foundation.h"
#include "win/encode/mf_encoder.h"
#include "win/encode/stream_encoder.h"

namespace pellux::host::win {
namespace {

using platform::CaptureEvent;
using platform::MediaClock;
using platform::MediaTime;
using LogFn = std::function<void(std::string_view)>;

// The capture side: the duplication (re-created when lost) or the GDI fallback.
class CaptureSource {
 public:
  // The start-up desktop size goes to recovery_, which later judges the size of a re-created
  // duplication by it.
  CaptureSource(OutputDevice device, std::optional<DesktopDuplication> duplication,
                std::optional<GdiCapture> gdi, platform::PixelSize desktop, LogFn log)
      : device_(std::move(device)),
        duplication_(std::move(duplication)),
        gdi_(std::move(gdi)),
        recovery_(desktop),
        log_(std::move(log)) {}

  bool uses_gdi() const { return gdi_.has_value(); }
  // Only for the GDI path: dereferencing the empty optional would be undefined behaviour.
  GdiCapture& gdi() { return *gdi_; }
  const OutputDevice& device() const { return device_; }

  // One capture attempt, which also drives recovery. Losses and resumptions are reported to
  // recovery_, and a line is logged only when it returns one. The `copy` texture is used by
  // duplication alone; GDI keeps its image in system memory.
  CaptureEvent capture(std::chrono::milliseconds timeout, ID3D11Texture2D* copy) {
    if (gdi_) {
      // Without this sleep, a BitBlt that keeps failing would make the loop spin.
      if (recovery_.lost()) std::this_thread::sleep_for(platform::kNoCaptureSourceSleep);
      const CaptureEvent event = gdi_->capture(timeout);
      if (event == CaptureEvent::kSourceLost) {
        // A time-out is left out because no grab took place, so it proves nothing about the
        // source. kNoChange does count as a resumption, since the BitBlt behind it worked.
        if (auto line = recovery_.on_lost(gdi_->last_error())) log_(*line);
      } else if (event != CaptureEvent::kTimeout) {
        if (auto line = recovery_.on_resumed()) log_(*line);
      }
      return event;
    }
    // Reached when an earlier re-creation did not succeed. Even if this one does, the pass reports
    // kNoSource, and the next call acquires the first picture.
    if (!duplication_) {
      std::this_thread::sleep_for(platform::kNoCaptureSourceSleep);
      recreate();
      return CaptureEvent::kNoSource;
    }
    const CaptureEvent event = duplication_->acquire(timeout, device_.context.Get(), copy);
    if (event == CaptureEvent::kSourceLost) {
      // The error text has to be read before reset() destroys the object holding it. The reset
      // comes before recreate() because DXGI refuses a second duplication of an output that the
      // process is already duplicating.
      if (auto line = recovery_.on_lost(hresult_text(duplication_->last_error()))) log_(*line);
      duplication_.reset();
      recreate();
    }
    return event;
  }

 private:
  void recreate() {
    auto duplication = DesktopDuplication::create(device_.output.Get(), device_.device.Get());
    // On either failure duplication_ stays empty, and the next capture tries again after its
    // sleep. A duplication with a refused size is released on return.
    if (!duplication || !recovery_.accepts(duplication->size())) return;
    duplication_.emplace(std::move(*duplication));
    if (auto line = recovery_.on_resumed()) log_(*line);
  }

  // Members are destroyed in reverse order, so the duplication goes before the device it was
  // created from.
  OutputDevice device_;
  std::optional<DesktopDuplication> duplication_;
  std::optional<GdiCapture> gdi_;
  platform::CaptureRecovery recovery_;
  LogFn log_;
};

// The NV12 input of the encoder: the video processor's ring, fed by the duplication or,
// on the GDI path with an encoder that reads textures, by the GDI image uploaded into the
// copy texture; else (GDI with a software encoder) the processor's own conversion of the
// GDI image in system memory.
class PictureSource {
 public:
  // Empty when the GDI image reaches the encoder without the video processor; the loop chooses its
  // conversion path by this.
  std::optional<VideoConverter> converter;
  bool upload_gdi = false;  // the GDI image goes into the converter's copy texture
  std::vector<std::uint8_t> nv12;
  std::size_t pitch = 0;
};

// Ends a stream that has already been reported as started: the client learns of it through a
// Status message, as the start report has been used up.
void stop_with(platform::OutgoingSink& sink, const LogFn& log, const std::string& error) {
  log(platform::video_stopped_log(error));
  sink.send(proto::MessageKind::Status,
            proto::to_bytes(proto::to_json(platform::capture_stopped_status(error))));
}

}  // namespace

void run_video_pipeline(platform::VideoPipelineInputs inputs, const VideoPipelineOptions& options) {
  const LogFn log =
      options.log ? options.log : LogFn([](std::string_view line) { host::log(line); });
  platform::OutgoingSink& sink = inputs.sink;
  const std::shared_ptr<platform::StreamShared>& shared = inputs.shared;

  // ---- set-up
  auto media = MediaFoundationSession::start();
  // `media` is declared before the device, the converter and the encoder, so on every return the
  // session outlives them.
  if (!media) return inputs.report.failed(media.error());
  auto device = open_output_device(inputs.display.adapter, inputs.display.output);
  if (!device) return inputs.report.failed(device.error());

  std::optional<DesktopDuplication> duplication;
  std::optional<GdiCapture> gdi;
  platform::PixelSize desktop;
  // `made` stays in scope in the else branches, which read its error. Only the failures that
  // duplication_unavailable() accepts lead to GDI; another one, such as E_ACCESSDENIED, fails the
  // start.
  if (auto made = DesktopDuplication::create(device->output.Get(), device->device.Get())) {
    duplication.emplace(std::move(*made));
    desktop = duplication->size();
  } else if (duplication_unavailable(made.error())) {
    log(fmt::format("video: desktop duplication unavailable ({}); capturing with GDI",
                    hresult_text(made.error())));
    auto opened = GdiCapture::create(inputs.display.rect, platform::frame_interval(inputs.fps));
    if (!opened) return inputs.report.failed(opened.error());
    gdi.emplace(std::move(*opened));
    desktop = gdi->size();
  } else {
    return inputs.report.failed(duplicate_output_error(made.error()));
  }
  const platform::PixelSize encoded =
      platform::compute_encoded_size(desktop, inputs.max_width, inputs.max_height);

  PictureSource pictures;
  // With duplication the converter is needed whatever the encoder. With GDI it depends on what the
  // encoder takes, so that choice waits until the encoder is open.
  if (duplication) {
    auto converter = VideoConverter::create(device->device.Get(), device->context.Get(), desktop,
                                            encoded, inputs.fps);
    if (!converter) return inputs.report.failed(converter.error());
    pictures.converter.emplace(std::move(*converter));
  }
  const platform::EncoderSettings settings =
      platform::encoder_settings_for(inputs.h264, encoded, inputs.fps, inputs.bitrate_kbps);
  const EncoderFactory open_encoder =
      options.open_encoder ? options.open_encoder : EncoderFactory(open_stream_encoder);
  auto opened_encoder = open_encoder(settings, device->device.Get(), log);
  if (!opened_encoder) return inputs.report.failed(opened_encoder.error());
  const std::unique_ptr<PictureEncoder> encoder = std::move(*opened_encoder);
  if (gdi && encoder->takes_textures()) {
    // A hardware encoder on the GDI path (a Remote Desktop session with a GPU): the image
    // is uploaded into the copy texture and the video processor converts it, as on the
    // duplication path.
    auto converter = VideoConverter::create(device->device.Get(), device->context.Get(), desktop,
                                            encoded, inputs.fps);
    if (!converter) return inputs.report.failed(converter.error());
    pictures.converter.emplace(std::move(*converter));
    pictures.upload_gdi = true;
  } else if (gdi && !encoder->takes_bgra()) {
    // Rows are packed without padding. At 640 × 360 the buffer holds 230400 bytes of luma and
    // 115200 of chroma. An encoder that takes BGRA reads the GDI image itself and needs no buffer.
    pictures.pitch = encoded.width;
    pictures.nv12.resize(platform::nv12_bytes(encoded, pictures.pitch));
  }
  // From here on use `source`: a moved-from optional still says it has a value, so testing
  // `duplication` or `gdi` below would mislead.
  CaptureSource source(std::move(*device), std::move(duplication), std::move(gdi), desktop, log);
  log(platform::video_started_log(desktop, encoded, inputs.fps, inputs.h264));
  const MediaTime stream_start = MediaClock::now();
  encoder->set_stream_start(stream_start);
  // Reported only once everything has opened. From here on errors go through stop_with() instead
  // of the report.
  inputs.report.succeeded({encoded.width, encoded.height});

  // ---- the loop
  platform::PacingState pacing = platform::make_pacing_state(inputs.fps);
  platform::VideoStatsWindow stats(stream_start, shared->counters());
  // Books encoder events from both poll() and the submit calls, since a synchronous encoder
  // returns its frame straight from the submission. Outputs are counted by outputs_handled and not
  // by the number of frames, which is a separate field.
  auto take = [&](EncoderEvents& events) {
    for (std::uint32_t i = 0; i < events.need_input; ++i) platform::on_need_input(pacing.encoder);
    for (proto::Bytes& frame : events.frames)
      sink.send(proto::MessageKind::Video, std::move(frame));
    for (std::uint32_t i = 0; i < events.outputs_handled; ++i) {
      stats.count_output(platform::on_output_handled(pacing.encoder, MediaClock::now()));
    }
  };
  // Null with GDI upload: there the texture is filled just before conversion, so captures that are
  // never encoded cost no upload.
  ID3D11Texture2D* copy =
      pictures.converter && !pictures.upload_gdi ? pictures.converter->copy_texture() : nullptr;

  while (!shared->stop_requested() && !sink.is_closed()) {
    // 1. The encoder's events.
    auto events = encoder->poll();
    if (!events) return stop_with(sink, log, events.error());
    take(*events);

    // 2. Bitrate, stall guard, statistics.
    MediaTime now = MediaClock::now();
    if (auto kbps = shared->take_bitrate_change()) encoder->set_bitrate(*kbps);
    // A stall is only logged; the stream goes on.
    if (auto stalled = platform::check_encoder_stall(pacing.encoder, now)) log(*stalled);
    if (auto line = stats.poll(now, shared->counters(), sink.queued_bytes(),
                               shared->target_bitrate_kbps())) {
      // Which encoder runs matters when a stream is slow: the software one of last resort
      // costs the processor what a hardware one does not.
      if (!encoder->name().empty()) *line += fmt::format(", encoder {}", encoder->name());
      log(*line);
    }

    // 3. Capture. A synchronous encoder holds no frame between passes, so a pending image
    // polls rather than waiting the half interval, as on Linux.
    const std::chrono::milliseconds timeout = pacing.pending && !encoder->takes_textures()
                                                  ? platform::kInFlightAcquireTimeout
                                                  : platform::acquire_timeout(pacing);
    const CaptureEvent event = source.capture(timeout, copy);
    // Read again because the capture may have slept or waited, and both the pacing decision and
    // the picture's timestamp need the later instant.
    now = MediaClock::now();
    if (platform::on_capture(pacing, event, now)) stats.count_capture();

    // 4. Decide and act.
    const platform::PaceDecision decision = platform::decide(
        pacing, {sink.queued_bytes(), shared->target_bitrate_kbps(), shared->key_frame_requested()},
        now);
    switch (decision.action) {
      case platform::PaceAction::kWait:
        // A zero wait goes straight round again. Either way the next pass starts with the stop
        // check and the encoder's events.
        if (decision.wait.count() > 0) std::this_thread::sleep_for(decision.wait);
        continue;
      case platform::PaceAction::kCongestionSkip:
        shared->count_congestion_skip();
        continue;
      case platform::PaceAction::kEncode:
      case platform::PaceAction::kRepeat:
        break;
    }
    // Taken only when a picture is about to be submitted. decide() merely looked at the request,
    // so a wait or a congestion skip leaves it standing for a later picture.
    const bool key_frame = shared->take_key_frame_request();
    const std::uint32_t slot = decision.ring_slot;
    // A placeholder: each path below either assigns it or returns.
    std::expected<EncoderEvents, std::string> submitted = std::unexpected(std::string());
    if (pictures.converter) {
      if (pictures.upload_gdi) {
        // The image stays valid because the next capture happens on this same thread, after the
        // submission. A repeat uploads the same image again.
        const platform::BgraPicture image = source.gdi().image();
        source.device().context->UpdateSubresource(pictures.converter->copy_texture(), 0, nullptr,
                                                   image.pixels, static_cast<UINT>(image.stride),
                                                   0);
      }
      if (auto blt = pictures.converter->blt(slot); !blt) return stop_with(sink, log, blt.error());
      if (encoder->takes_textures()) {
        submitted = encoder->submit_texture(pictures.converter->ring_texture(slot), key_frame, now);
      } else {
        // Duplication with an encoder that reads system memory: the GPU has converted the picture,
        // and the result is copied back for it.
        if (auto read = pictures.converter->read_back(slot, pictures.nv12, pictures.pitch); !read) {
          return stop_with(sink, log, read.error());
        }
        submitted = encoder->submit_memory(pictures.nv12, pictures.pitch, key_frame, now);
      }
    } else if (encoder->takes_bgra()) {
      // This image has the desktop's size, not the encoded one, so fitting it is left to the
      // encoder.
      submitted = encoder->submit_bgra(source.gdi().image(), key_frame, now);
    } else {
      // Scales as well as converts: a 64 × 32 capture can become a 32 × 16 NV12 picture.
      if (!platform::bgra_to_nv12(source.gdi().image(), encoded, pictures.pitch, pictures.nv12)) {
        return stop_with(sink, log, "conversion: the picture does not fit the encoded size");
      }
      submitted = encoder->submit_memory(pictures.nv12, pictures.pitch, key_frame, now);
    }
    if (!submitted) return stop_with(sink, log, submitted.error());
    // Must come before take(): a synchronous encoder's output is already in `submitted`, and the
    // pacing has to know of the picture before its output is counted off.
    platform::on_submitted(pacing, decision, now);
    shared->count_encoded();
    take(*submitted);
  }
}

// The returned callable owns its copy of the options, so it may outlive the caller's; calling it
// blocks until the stream ends.
platform::VideoPipelineBody video_pipeline_body(VideoPipelineOptions options) {
  return [options = std::move(options)](platform::VideoPipelineInputs inputs) {
    run_video_pipeline(std::move(inputs), options);
  };
}

}  // namespace pellux::host::win
