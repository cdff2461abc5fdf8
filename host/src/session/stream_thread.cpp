/*
 * Runs the periodic work that accompanies a stream: cursor updates, clipboard changes and a
 * statistics round that also adapts the bitrate. StreamTicker holds the logic and what must be
 * remembered between ticks; StreamThread only supplies the loop, the pause and the stop. Each tick
 * first checks the shared stream record that StreamControl fills, then sends, and once a second
 * compares the pipeline's running totals with those stored at the previous round. The record can
 * change between two locked sections of one tick, so the round checks again that the stream
 * exists.
 */
#include "session/stream_thread.h"

#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "log/log.h"
#include "msg/codec.h"
#include "session/adaptation.h"

namespace pellux::host::session {
namespace {

// frames_since(120, 60) is 60, while frames_since(10, 500) is 0 instead of a huge unsigned number.
std::uint64_t frames_since(std::uint64_t now, std::uint64_t before) {
  // A new stream starts from 0 and its start clears the stored counts; never wrap around.
  return now >= before ? now - before : 0;
}

}  // namespace

// last_round_ reads the clock through the member now_, because the parameter has been moved from
// by then. Members are initialised in declaration order, so now_ must stay declared before
// last_round_.
StreamTicker::StreamTicker(std::shared_ptr<platform::DesktopPlatform> platform,
                           std::shared_ptr<store::SettingsStore> settings,
                           std::shared_ptr<SessionShared> shared, proto::FrameSender sender,
                           SteadyNow now)
    : platform_(std::move(platform)),
      settings_(std::move(settings)),
      shared_(std::move(shared)),
      sender_(std::move(sender)),
      now_(std::move(now)),
      last_round_(now_()) {}

void StreamTicker::tick() {
  // Idle ticks count too, so the first clipboard check of a stream can come anywhere from 1 to 30
  // ticks after it appears.
  ++ticks_;
  proto::DisplayInfo display;
  {
    std::lock_guard lock(shared_->mutex);
    const StreamState& s = shared_->stream;
    if (!shared_->authorized || !s.stream || !s.info) return;
    // Copied so that the cursor can be sampled and sent after the lock is released.
    display = s.info->display;
  }

  send_cursor(display);
  // 30 ticks of 16 ms are 480 ms, plus the time the ticks themselves take.
  if (ticks_ % kClipboardTickInterval == 0) send_clipboard_change();

  const SteadyClock::time_point now = now_();
  if (now - last_round_ >= kStatsRound) run_round(now);
}

void StreamTicker::send_cursor(const proto::DisplayInfo& display) {
  const platform::CursorResult sample = platform_->cursor_state(display, cursor_slot_);
  if (!sample) return;
  // A new shape goes out ahead of the position and even when the pointer has not moved.
  if (sample->shape) {
    const platform::CursorShape& shape = *sample->shape;
    const proto::CursorImage image{shape.png, shape.width, shape.height, shape.hot_x, shape.hot_y};
    sender_.send(proto::MessageKind::CursorShape, proto::to_bytes(proto::to_json(image)));
  }
  const proto::CursorState state{sample->x, sample->y, sample->visible};
  // Compared with the last value sent, not the last sample, so a slow drift still goes out.
  const bool changed = !last_cursor_ || std::abs(state.x - last_cursor_->x) > kCursorMoveEpsilon ||
                       std::abs(state.y - last_cursor_->y) > kCursorMoveEpsilon ||
                       state.visible != last_cursor_->visible;
  if (!changed) return;
  // Updated only when a value is sent. With steps of 0.00004 the first two stay below the limit,
  // and the third, 0.00012 from the last sent value, goes out.
  last_cursor_ = state;
  sender_.send(proto::MessageKind::CursorPosition, proto::to_bytes(proto::to_json(state)));
}

void StreamTicker::send_clipboard_change() {
  // Leaves before the sequence number is read, so a change made while syncing is off still counts
  // as new once it is switched on.
  if (!settings_->snapshot().sync_clipboard) return;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->time_limited) return;
  }
  // The number is read before the applied one: the session loop records that number after
  // its own write, so reading in this order narrows the window in which our own copy of the
  // client's clipboard looks like a change on the PC.
  const std::uint32_t sequence = platform_->clipboard_sequence();
  std::optional<std::uint32_t> applied;
  {
    std::lock_guard lock(shared_->mutex);
    applied = shared_->applied_clipboard_sequence;
  }
  // An empty optional equals no number, so the first check treats the present clipboard as a
  // change unless the client's own write produced it.
  const bool seen = last_clipboard_sequence_ == sequence;
  // Recorded before the decision to skip or send, so each number is considered once, even if its
  // content then turns out to be unsendable.
  last_clipboard_sequence_ = sequence;
  if (seen || applied == sequence) return;

  if (std::optional<std::string> text = platform_->read_clipboard_text()) {
    // Empty or oversized text ends the check; the image is tried only when the clipboard yields no
    // text at all.
    if (text->empty() || text->size() > kMaxClipboardTextBytes) return;
    const proto::ClipboardMessage message{std::move(*text)};
    sender_.send(proto::MessageKind::ClipboardText, proto::to_bytes(proto::to_json(message)));
    return;
  }
  if (std::optional<proto::Bytes> png = platform_->read_clipboard_image()) {
    sender_.send(proto::MessageKind::ClipboardImage, std::move(*png));
  }
}

void StreamTicker::run_round(SteadyClock::time_point now) {
  proto::StreamCounters counters;
  {
    std::lock_guard lock(shared_->mutex);
    StreamState& s = shared_->stream;
    if (!s.stream) return;  // stopped since the tick began; the next stream starts afresh
    // The counters are totals since the stream's start, so the round works with the difference
    // from the previous reading.
    const platform::PipelineCounters read = s.stream->counters();
    const std::uint64_t encoded = frames_since(read.frames_encoded, s.last_encoded);
    const std::uint64_t skipped = frames_since(read.congestion_skips, s.last_skipped);
    // Stored for streams that are not adaptive as well; otherwise switching adaptation on would
    // present all earlier frames as one round.
    s.last_encoded = read.frames_encoded;
    s.last_skipped = read.congestion_skips;

    if (s.adaptive) {
      const AdaptationResult result = adapt_bitrate(AdaptationInput{
          s.target_kbps, s.ceiling_kbps, s.latest_rtt_ms, smallest_rtt_ms(s.samples), encoded,
          skipped, now, s.last_delay_cut, good_rounds_});
      // The run of good rounds belongs to the ticker, whereas the time of the last delay cut lives
      // in the shared record.
      good_rounds_ = result.good_rounds;
      s.last_delay_cut = result.last_delay_cut;
      // Empty when the target stays as it is, so the stream is not given the same bitrate again.
      if (result.new_target_kbps) {
        s.target_kbps = *result.new_target_kbps;
        s.stream->set_bitrate(stream_kbps(s.target_kbps));
      }
    }
    counters = proto::StreamCounters{s.target_kbps, static_cast<double>(encoded),
                                     static_cast<std::int64_t>(skipped)};
  }
  // Does not advance while there is no stream, so after a pause of a second or more the next
  // stream gets a round on its first tick.
  last_round_ = now;
  sender_.send(proto::MessageKind::StreamStats, proto::to_bytes(proto::to_json(counters)));
}

std::expected<StreamThread, std::string> StreamThread::start(StreamTicker ticker, RunningFlag running,
                                                             TickSleep sleep, std::chrono::milliseconds period) {
  // Shared between the thread and the returned object, so moving the StreamThread does not disturb
  // the running loop.
  auto stop = std::make_shared<GuardSignal>();
  try {
    // The lambda owns the ticker and is mutable because tick() changes it.
    std::thread thread([ticker = std::move(ticker), running = std::move(running),
                        sleep = std::move(sleep), stop, period]() mutable {
      proto::set_current_thread_name("vc-stream");
      try {
        // Both conditions are tested between ticks only, so a tick that has begun runs to its end.
        while (running->load() && !stop->ended()) {
          ticker.tick();
          // A supplied sleep does not watch the stop signal, so a stop takes effect only after it
          // returns.
          if (sleep) {
            sleep(period);
          } else {
            (void)stop->wait_for(period);
          }
        }
      } catch (const std::exception& e) {
        // Nothing may leave a thread's top; the session goes on without its stream thread.
        host::log(fmt::format("stream thread ended: {}", e.what()));
      }
    });
    return StreamThread(std::move(stop), std::move(thread));
  } catch (const std::system_error& e) {
    // std::thread reports a failed creation by throwing; it becomes an ordinary error so that the
    // caller can decide how to go on.
    return std::unexpected(std::string(e.what()));
  }
}

StreamThread::StreamThread(std::shared_ptr<GuardSignal> stop, std::thread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

// The stop has to come before the join, or the join would wait until the session's running flag
// clears. A moved-from object has neither signal nor thread, which both checks allow for.
StreamThread::~StreamThread() {
  request_stop();
  if (thread_.joinable()) thread_.join();
}

void StreamThread::request_stop() {
  if (stop_) stop_->end();
}

}  // namespace pellux::host::session
