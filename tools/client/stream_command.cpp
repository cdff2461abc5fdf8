// pellux-client stream: asks a host for a stream and records it. Video frames (kind 13)
// become an Annex B elementary stream, audio packets (kind 16) a WAV file; every
// StreamCounters line (kind 52) is printed; with --cursor, every cursor message (kinds 20 and
// 21) becomes a line of cursor_log.h in that file. Once a second the client pings the host and
// reports the round trip in ClientStats (kind 53), which the host's bitrate adaptation
// follows. The recording stops at --seconds or --frames, at Ctrl-C, or when the host ends
// it; the files are completed in every case.
#include <fstream>

#include <fmt/format.h>

#include "command_support.h"
#include "cursor_log.h"
#include "msg/codec.h"
#include "platform.h"
#include "session_commands.h"
#include "video_frame.h"
#include "wav_file.h"

namespace pellux::client {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one look at the inbox waits, so the timed requests stay near their time.
constexpr auto kPollSlice = 50ms;
constexpr auto kStatsPeriod = 1s;
constexpr std::size_t kStatsPingSize = 8;  // the send time, which the Pong brings back

proto::Bytes payload_of(const std::string& json) { return proto::to_bytes(json); }

std::string stream_line(const proto::StreamInfo& info) {
  return fmt::format("Streaming display {}: {}x{} at {} fps, {}", display_line(info.display),
                     info.width, info.height, info.fps, proto::codec_name(info.codec));
}

class Recorder {
 public:
  Recorder(const StreamOptions& options, Connection& connection, std::ofstream& video,
           std::optional<WavWriter>& audio, std::ofstream* cursor, std::ostream& out)
      : options_(options),
        c_(connection),
        video_(video),
        audio_(audio),
        cursor_(cursor),
        out_(out),
        annex_b_(options_.codec == proto::Codec::H264) {}

  // Runs until a stop condition; the reason of a failure, or nothing.
  std::optional<std::string> run() {
    InterruptWatch interrupt;
    start_ = Clock::now();
    last_message_ = start_;
    next_stats_ = start_ + kStatsPeriod;
    const auto silence_limit = c_.timeouts().reply;
    for (;;) {
      const auto now = Clock::now();
      const auto elapsed = now - start_;
      if (interrupt.requested()) return stopped("interrupted");
      if (options_.duration && elapsed >= *options_.duration) return stopped("time limit");
      if (options_.frames && annex_b_.frames_written() >= *options_.frames) {
        return stopped("frame limit");
      }
      send_timed_requests(now, elapsed);
      if (now - last_message_ >= silence_limit) {
        return fmt::format("no message from host within {} while streaming",
                           seconds_text(silence_limit));
      }
      auto polled = c_.poll(kPollSlice);
      if (!polled) return polled.error();
      if (!*polled) continue;
      last_message_ = Clock::now();
      if (auto failure = handle(**polled)) return failure;
    }
  }

  void print_summary() const {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    out_ << fmt::format("Stopped after {:.1f} s ({}).\n", seconds, stop_reason_);
    out_ << fmt::format("Wrote {} video frames (key frames: {}, {} bytes) to {}.\n",
                        annex_b_.frames_written(), annex_b_.key_frames_written(),
                        annex_b_.bytes_written(), options_.out.string());
    if (annex_b_.frames_left_out() > 0) {
      out_ << fmt::format("Left out {} frames that came before the first key frame.\n",
                          annex_b_.frames_left_out());
    }
    if (!audio_) return;
    if (!audio_->format()) {
      out_ << fmt::format("No audio arrived; {} holds no samples.\n", options_.audio->string());
      return;
    }
    out_ << fmt::format("Wrote {:.1f} s of audio ({} Hz, {} channels, {} packets) to {}.\n",
                        audio_->seconds(), audio_->format()->sample_rate,
                        audio_->format()->channels, audio_->packets_written(),
                        options_.audio->string());
    if (audio_->packets_dropped() > 0) {
      out_ << fmt::format("Left out {} audio packets of another format or past the WAV limit.\n",
                          audio_->packets_dropped());
    }
  }

 private:
  std::optional<std::string> stopped(const char* reason) {
    stop_reason_ = reason;
    return std::nullopt;
  }

  void send_timed_requests(Clock::time_point now, Clock::duration elapsed) {
    if (options_.key_frame_after && !key_frame_asked_ && elapsed >= *options_.key_frame_after) {
      key_frame_asked_ = true;
      c_.send(proto::MessageKind::KeyFrameRequest, {});
      out_ << "Asked for a key frame.\n";
    }
    while (next_change_ < options_.bitrate_changes.size() &&
           elapsed >= options_.bitrate_changes[next_change_].after) {
      const std::int64_t kbps = options_.bitrate_changes[next_change_++].kbps;
      c_.send(proto::MessageKind::Bitrate,
              payload_of(proto::to_json(proto::BitrateUpdate{kbps, options_.adaptive})));
      out_ << fmt::format("Asked for {} kbps.\n", kbps);
    }
    if (now >= next_stats_) {
      next_stats_ += kStatsPeriod;
      proto::Bytes stamp(kStatsPingSize);
      proto::put_u64_be(stamp.data(),
                        static_cast<std::uint64_t>(now.time_since_epoch().count()));
      c_.send(proto::MessageKind::Ping, std::move(stamp));
    }
  }

  std::optional<std::string> handle(proto::Message& m) {
    switch (m.kind) {
      case proto::MessageKind::Video: {
        auto bytes = annex_b_.add(m.payload);
        if (!bytes) return bytes.error();
        ++frames_since_stats_;
        if (*bytes) {
          video_.write(reinterpret_cast<const char*>((*bytes)->data()),
                       static_cast<std::streamsize>((*bytes)->size()));
          if (!video_) return "cannot write " + options_.out.string();
        }
        return std::nullopt;
      }
      case proto::MessageKind::Audio: {
        if (!audio_) return std::nullopt;  // not asked for; a host sends none then
        auto packet = parse_audio_packet(m.payload);
        if (!packet) return packet.error();
        if (auto added = audio_->add(*packet); !added) return added.error();
        return std::nullopt;
      }
      case proto::MessageKind::StreamStats: {
        auto stats = proto::parse<proto::StreamCounters>(m.payload);
        if (!stats) return "unreadable stream counters: " + stats.error();
        out_ << fmt::format("stats: {} kbps target, {:.1f} fps encoded, {} skipped\n",
                            stats->bitrate_kbps, stats->encode_fps, stats->skipped_frames);
        return std::nullopt;
      }
      case proto::MessageKind::Pong: {
        if (m.payload.size() != kStatsPingSize) return std::nullopt;
        const Clock::time_point sent{Clock::duration(
            static_cast<Clock::rep>(proto::get_u64_be(m.payload.data())))};
        const double rtt_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        c_.send(proto::MessageKind::Stats,
                payload_of(proto::to_json(proto::ClientStats{
                    .fps = static_cast<double>(frames_since_stats_), .rtt_ms = rtt_ms})));
        frames_since_stats_ = 0;
        return std::nullopt;
      }
      case proto::MessageKind::CursorShape:
      case proto::MessageKind::CursorPosition: {
        if (cursor_ == nullptr) return std::nullopt;
        auto line = cursor_line(m);
        if (!line) return line.error();
        // Flushed per line: whoever follows the file sees the pointer while it moves.
        *cursor_ << *line << std::endl;
        if (!*cursor_) return "cannot write " + options_.cursor->string();
        return std::nullopt;
      }
      case proto::MessageKind::Error: {
        auto error = proto::parse<proto::ErrorReply>(m.payload);
        if (!error) return std::string("host error: (unreadable error reply)");
        return error_text(*error);
      }
      default:
        return std::nullopt;  // clipboard and the rest do not go into the files
    }
  }

  const StreamOptions& options_;
  Connection& c_;
  std::ofstream& video_;
  std::optional<WavWriter>& audio_;
  std::ofstream* cursor_;  // null without --cursor
  std::ostream& out_;
  AnnexBStream annex_b_;

  Clock::time_point start_{};
  Clock::time_point last_message_{};
  Clock::time_point next_stats_{};
  bool key_frame_asked_ = false;
  std::size_t next_change_ = 0;
  std::uint64_t frames_since_stats_ = 0;
  std::string stop_reason_ = "failed";
};

}  // namespace

std::expected<void, std::string> run_stream(const CommandLine& line, std::ostream& out,
                                            std::ostream& err) {
  const StreamOptions& o = line.stream;
  // The files first, so a bad path fails before the host starts anything.
  std::ofstream video(o.out, std::ios::binary | std::ios::trunc);
  if (!video) return std::unexpected(fmt::format("cannot create {}", o.out.string()));
  std::optional<WavWriter> audio;
  if (o.audio) {
    auto wav = WavWriter::create(*o.audio);
    if (!wav) return std::unexpected(wav.error());
    audio.emplace(std::move(*wav));
  }
  std::ofstream cursor;
  if (o.cursor) {
    cursor.open(*o.cursor, std::ios::trunc);
    if (!cursor) return std::unexpected(fmt::format("cannot create {}", o.cursor->string()));
  }

  auto session = open_authorized(line, err);
  if (!session) return std::unexpected(session.error());
  Connection& c = *session->connection;

  const proto::StreamConfig config{.max_width = o.max_width,
                                   .max_height = o.max_height,
                                   .fps = o.fps,
                                   .bitrate_kbps = o.bitrate_kbps,
                                   .codec = o.codec,
                                   .adaptive_bitrate = o.adaptive,
                                   .audio = o.audio.has_value(),
                                   .display_id = o.display_id};
  c.send(proto::MessageKind::StartStream, payload_of(proto::to_json(config)));
  auto started = c.wait_for(proto::MessageKind::StreamStarted, wait_of(line, kStreamStartWait));
  if (!started) return std::unexpected("stream: " + started.error());
  auto info = proto::parse<proto::StreamInfo>(started->payload);
  if (!info) return std::unexpected("stream: unreadable stream info: " + info.error());
  out << stream_line(*info) << "\n";
  out.flush();
  if (info->codec != o.codec) {
    c.send(proto::MessageKind::StopStream, {});
    return std::unexpected(fmt::format("the host streams {}, but {} was asked for",
                                       proto::codec_name(info->codec), proto::codec_name(o.codec)));
  }

  Recorder recorder(o, c, video, audio, o.cursor ? &cursor : nullptr, out);
  std::optional<std::string> failure = recorder.run();
  c.send(proto::MessageKind::StopStream, {});

  video.close();
  if (!video && !failure) failure = "cannot write " + o.out.string();
  if (audio) {
    if (auto finished = audio->finish(); !finished && !failure) failure = finished.error();
  }
  recorder.print_summary();
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace pellux::client
