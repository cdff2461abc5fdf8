/*
 * Runs the connection to the host on a thread of its own and keeps the results for the window to
 * collect. run repeats run_once until stop or a final failure; run_once connects, pairs if the
 * host does not know the device, and hands over to stream_loop, which polls messages, decodes
 * video and sends pings and file chunks. The window's calls and the network thread meet in fields
 * guarded by m_, while the audio buffer has a lock of its own, audio_m_. Functions here that take
 * m_ themselves must be called without it.
 */
#include "net_session.h"

#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "msg/codec.h"
#include "uuid.h"
#include "video_frame.h"
#include "wav_file.h"

namespace pellux::viewer {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest that stream_loop waits for a message before it looks again at stop, a restart
// request and the file being sent.
constexpr auto kPollSlice = 10ms;
constexpr auto kStatsPeriod = 1s;
// A ping carries one 64-bit clock value, and a pong of another size is ignored.
constexpr std::size_t kStatsPingSize = 8;
constexpr auto kPairingWait = 260s;
constexpr auto kStreamStartWait = 15s;
constexpr std::size_t kChunkData = 64 * 1024;
// This is 128 chunks of 64 KiB; above it send_next_chunk pauses until the connection has sent some
// of its queue.
constexpr std::uint64_t kMaxQueuedBytes = 8 * 1024 * 1024;
constexpr std::string_view kModel = "pellux-viewer";

proto::Bytes json_payload(const std::string& json) { return proto::to_bytes(json); }

}  // namespace

// Exists from the offer of a file until the host's result or a failed read. Progress is kept in
// transfer_view_, which the window can still read after this is gone.
struct NetSession::ActiveTransfer {
  std::string id;
  std::ifstream file;
};

NetSession::NetSession(ViewerOptions options, client::DeviceKey key, std::string device_name)
    : options_(std::move(options)), key_(std::move(key)), device_name_(std::move(device_name)) {
  // Kept apart from the options because a restart may change it, and a reconnect then asks for the
  // display chosen last.
  display_id_ = options_.display_id;
}

NetSession::~NetSession() { stop(); }

void NetSession::start() {
  thread_ = std::thread([this] {
    proto::set_current_thread_name("vc-viewer-net");
    run();
  });
}

// May be called more than once, as the destructor calls it too: joinable is false after the first
// join. It must not run on the network thread, which would then join itself.
void NetSession::stop() {
  {
    // Under the lock, so a wait that just checked the flag cannot miss the wake-up.
    std::lock_guard lock(m_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Takes m_ itself, so the caller must not hold it; wake comes after the lock is released.
void NetSession::set_phase(Phase phase, std::string text) {
  {
    std::lock_guard lock(m_);
    phase_ = phase;
    status_ = std::move(text);
  }
  wake();
}

Phase NetSession::phase() const { std::lock_guard lock(m_); return phase_; }
std::string NetSession::status_text() const { std::lock_guard lock(m_); return status_; }
std::string NetSession::host_name() const { std::lock_guard lock(m_); return host_name_; }
std::string NetSession::sas() const { std::lock_guard lock(m_); return sas_; }
std::optional<proto::StreamInfo> NetSession::stream_info() const { std::lock_guard lock(m_); return info_; }
std::vector<proto::DisplayInfo> NetSession::displays() const { std::lock_guard lock(m_); return displays_; }
// Moving leaves frame_ null, so each picture is handed out once and null means that nothing new
// has arrived.
std::unique_ptr<DecodedFrame> NetSession::take_frame() { std::lock_guard lock(m_); return std::move(frame_); }
std::optional<CursorShape> NetSession::take_cursor_shape() {
  std::lock_guard lock(m_);
  // A plain move would leave the optional engaged with a moved-from value; exchange empties it, so
  // a shape is reported once.
  return std::exchange(shape_, std::nullopt);
}
proto::CursorState NetSession::cursor_state() const { std::lock_guard lock(m_); return cursor_; }
std::optional<std::string> NetSession::take_host_clipboard() {
  std::lock_guard lock(m_);
  return std::exchange(host_clipboard_, std::nullopt);
}
std::optional<TransferView> NetSession::transfer() const { std::lock_guard lock(m_); return transfer_view_; }
Counters NetSession::counters() const { std::lock_guard lock(m_); return counters_; }
bool NetSession::decoding_in_hardware() const { std::lock_guard lock(m_); return hardware_; }
std::string NetSession::final_error() const { std::lock_guard lock(m_); return final_error_; }

// Wakes run_once, which waits on changed_ with m_ for either this choice or stop.
void NetSession::choose_pairing(PairingChoice choice) {
  std::lock_guard lock(m_);
  choice_ = choice;
  changed_.notify_all();
}

// Input is dropped, not queued, unless a stream runs, so old key presses do not reach the host
// after a reconnect. Holding m_ during the send keeps run_once from withdrawing and destroying the
// connection meanwhile.
void NetSession::send_input(const proto::InputEvent& event) {
  std::lock_guard lock(m_);
  if (connection_ != nullptr && phase_ == Phase::Streaming) {
    connection_->send(proto::MessageKind::Input, json_payload(proto::to_json(event)));
  }
}

void NetSession::send_clipboard(const std::string& text) {
  std::lock_guard lock(m_);
  if (connection_ != nullptr && phase_ == Phase::Streaming) {
    connection_->send(proto::MessageKind::ClipboardText,
                      json_payload(proto::to_json(proto::ClipboardMessage{text})));
  }
}

// Only queues the path. send_next_chunk takes the files one by one on the network thread, and
// files dropped while no stream runs wait for the next one.
void NetSession::send_file(const std::filesystem::path& path) {
  std::lock_guard lock(m_);
  drops_.push_back(path);
}

// There is one slot: a call made before the network thread has taken the previous request replaces
// it. An unset argument leaves that setting as it is.
void NetSession::restart_stream(std::optional<std::uint32_t> display_id,
                                std::optional<std::pair<int, int>> fit_size) {
  std::lock_guard lock(m_);
  restart_ = {display_id, fit_size};
}

// Uses audio_m_ and not m_, so the sound callback does not wait while the window or the network
// thread holds the main lock. Before the first audio packet there is no buffer and the device gets
// silence.
void NetSession::pull_audio(std::span<std::int16_t> out) {
  std::lock_guard lock(audio_m_);
  if (jitter_) {
    jitter_->pull(out);
  } else {
    std::fill(out.begin(), out.end(), std::int16_t{0});
  }
}

std::optional<std::pair<std::uint32_t, std::uint8_t>> NetSession::audio_format() const {
  std::lock_guard lock(audio_m_);
  return audio_format_;
}

// Each pass is one connection from start to end. The policy decides whether and when the next
// follows; this loop only reports to it and waits.
void NetSession::run() {
  ReconnectPolicy policy;
  while (!stop_) {
    bool streamed = false;
    Outcome outcome = run_once(streamed);
    {
      std::lock_guard lock(m_);
      connection_ = nullptr;
      info_.reset();
    }
    if (stop_) break;
    // Reported before the loss, and only for a connection that got as far as streaming, so the
    // policy can tell it from an attempt that failed earlier.
    if (streamed) policy.streaming();
    policy.lost(outcome.error, outcome.final, Clock::now());
    if (policy.state() == LinkState::Failed) {
      {
        std::lock_guard lock(m_);
        phase_ = Phase::Failed;
        status_ = outcome.error;
        // Kept apart from status_ so that the window's owner can still ask for the reason after
        // this thread has ended.
        final_error_ = outcome.error;
      }
      wake();
      return;
    }
    while (!stop_ && !policy.due(Clock::now())) {
      // Rounded up, so that 0.4 s left reads as 1 s and the countdown does not show 0 while still
      // waiting.
      const auto left = std::chrono::ceil<std::chrono::seconds>(policy.retry_at() - Clock::now());
      set_phase(Phase::Waiting, fmt::format("Connection lost: {}. Reconnecting in {} s (attempt {})",
                                            outcome.error, left.count(), policy.attempt()));
      // Short sleeps refresh the countdown and let stop take effect within about 50 ms.
      std::this_thread::sleep_for(50ms);
    }
  }
}

// Returns why the connection ended. The second member is handed to the policy as final: false for
// network trouble worth another attempt, true for refusals, missing answers and stop, where trying
// again would not help.
NetSession::Outcome NetSession::run_once(bool& streamed) {
  const std::string where = client::to_string(options_.target);
  set_phase(Phase::Connecting, fmt::format("Connecting to {}", where));
  auto connected = client::connect(options_.target, key_.key);
  if (!connected) return {connected.error(), false};
  std::unique_ptr<client::Connection> c = std::move(*connected);

  const proto::ClientHello hello{.device_name = device_name_,
                                 .model = std::string(kModel),
                                 .protocol_version = client::kProtocolVersion};
  auto host = c->hello(hello);
  if (!host) return {host.error(), false};
  {
    std::lock_guard lock(m_);
    host_name_ = host->name;
    sas_ = c->sas();
    displays_ = host->displays;
  }

  if (!host->authorized) {
    PairingChoice choice;
    // A grant given in the options answers the question in advance, so the window is not asked.
    if (options_.grant_minutes) {
      choice.grant_minutes = options_.grant_minutes;
    } else {
      set_phase(Phase::ChoosePairing,
                fmt::format("This device is not paired with {}.", host->name));
      std::unique_lock lock(m_);
      // A choice left over from an earlier connection must not answer for this one.
      choice_.reset();
      // The host keeps a pairing connection open for 260 s; the question waits as long.
      const bool chosen = changed_.wait_for(lock, kPairingWait, [&] { return stop_ || choice_.has_value(); });
      // The wait also succeeds on stop, when choice_ may be empty, so this test has to come before
      // choice_ is read.
      if (stop_) return {"", true};
      if (!chosen) return {"not paired: no choice was made", true};
      choice = *choice_;
    }
    set_phase(Phase::Pairing, fmt::format("Waiting for the answer on {}…", host->name));
    c->send(proto::MessageKind::Pair,
            json_payload(proto::to_json(proto::PairRequest{.device_name = device_name_,
                                                            .model = std::string(kModel),
                                                            .grant_minutes = choice.grant_minutes})));
    // In slices, so that closing the window does not wait for the computer's answer.
    std::optional<proto::Message> status_message;
    for (const auto until = Clock::now() + kPairingWait; !status_message;) {
      if (stop_) return {"", true};
      if (Clock::now() >= until) {
        return {fmt::format("pairing: no answer on the computer within {}",
                            client::seconds_text(std::chrono::duration_cast<std::chrono::milliseconds>(kPairingWait))),
                true};
      }
      // An empty result means that 100 ms passed without an answer; the loop then checks stop and
      // the 260 s limit again.
      auto polled = c->poll_for(proto::MessageKind::Status, 100ms);
      if (!polled) return {"pairing: " + polled.error(), true};
      status_message = std::move(*polled);
    }
    auto status = proto::parse<proto::StatusReply>(status_message->payload);
    if (!status) return {"pairing: unreadable answer", true};
    if (!status->ok) {
      return {fmt::format("pairing refused: {} ({})", status->message.value_or("no reason given"),
                          status->code.value_or("no code")),
              true};
    }
    // After agreeing, the host sends a second hello reply. It must confirm the authorisation, and
    // it brings the displays that replace those of the first.
    auto reply = c->wait_for(proto::MessageKind::HelloReply, c->timeouts().reply);
    if (!reply) return {"pairing: " + reply.error(), true};
    auto authorized = proto::parse<proto::HostHello>(reply->payload);
    if (!authorized || !authorized->authorized) return {"pairing: the host did not confirm", true};
    std::lock_guard lock(m_);
    displays_ = authorized->displays;
  }

  {
    std::lock_guard lock(m_);
    // From here on the window's threads may send through this connection, though send_input and
    // send_clipboard also wait for the Streaming phase.
    connection_ = c.get();
  }
  Outcome outcome = stream_loop(*c, streamed);
  {
    std::lock_guard lock(m_);
    // Withdrawn before ReleaseAll goes out, so no key press from the window can follow it and stay
    // held on the host. It also has to happen before c is destroyed at the end of this function.
    connection_ = nullptr;
  }
  // Whatever is still pressed on the host is let go before the connection ends.
  c->send(proto::MessageKind::Input, json_payload(proto::to_json(proto::InputEvent{proto::input::ReleaseAll{}})));
  c->send(proto::MessageKind::StopStream, {});
  (void)c->flush();
  c->close();
  return outcome;
}

// Serves one connection until it fails or stop is set. Everything happens in turn on this thread,
// so the decoder and the local counters need no lock; only what the window reads is stored under
// m_.
NetSession::Outcome NetSession::stream_loop(client::Connection& c, bool& streamed) {
  // Used for the first start and for each restart. It calls set_phase, so m_ must be free.
  auto start_stream = [&]() -> std::expected<proto::StreamInfo, std::string> {
    set_phase(Phase::Starting, "Starting the stream");
    proto::StreamConfig config{.max_width = 3840,
                               .max_height = 2160,
                               .fps = options_.fps,
                               .bitrate_kbps = options_.bitrate_kbps,
                               .codec = options_.codec,
                               .adaptive_bitrate = true,
                               .audio = options_.audio,
                               .display_id = display_id_};
    // Stays set after a restart, so a later reconnect asks for the same virtual display again.
    if (fit_size_) {
      config.virtual_display = proto::VirtualDisplayRequest{
          .width = fit_size_->first, .height = fit_size_->second, .name = std::string(kModel)};
    }
    c.send(proto::MessageKind::StartStream, json_payload(proto::to_json(config)));
    auto started = c.wait_for(proto::MessageKind::StreamStarted, kStreamStartWait);
    if (!started) return std::unexpected("stream: " + started.error());
    auto info = proto::parse<proto::StreamInfo>(started->payload);
    if (!info) return std::unexpected("stream: unreadable stream info");
    return *info;
  };
  auto info = start_stream();
  if (!info) return {info.error(), false};

  auto decoder = VideoDecoder::create(info->codec == proto::Codec::H264, options_.vaapi);
  // Final, because connecting again would meet the same missing or broken decoder.
  if (!decoder) return {decoder.error(), true};
  {
    std::lock_guard lock(m_);
    info_ = *info;
    hardware_ = decoder->hardware();
  }
  set_phase(Phase::Streaming, "");
  // Set only once both the stream and the decoder are ready; run passes it on to the policy.
  streamed = true;

  auto last_message = Clock::now();
  auto next_stats = last_message + kStatsPeriod;
  std::uint64_t frames_since_stats = 0;
  bool seen_key_frame = false;
  for (;;) {
    if (stop_) return {"", true};
    const auto now = Clock::now();
    // Any message counts as a sign of life. The ping sent each second makes the host answer even
    // when the picture stands still and no video comes.
    if (now - last_message >= c.timeouts().reply) {
      return {fmt::format("no message from the host within {}", client::seconds_text(c.timeouts().reply)), false};
    }
    if (now >= next_stats) {
      // Advancing from the due time and not from now keeps the rhythm steady when a pass runs
      // late.
      next_stats += kStatsPeriod;
      proto::Bytes stamp(kStatsPingSize);
      // The stamp is this machine's steady clock, so it means something only here; the pong brings
      // it back and no clocks need to agree.
      proto::put_u64_be(stamp.data(), static_cast<std::uint64_t>(now.time_since_epoch().count()));
      c.send(proto::MessageKind::Ping, std::move(stamp));
    }
    std::optional<std::pair<std::optional<std::uint32_t>, std::optional<std::pair<int, int>>>> restart;
    {
      std::lock_guard lock(m_);
      // Taken out under a short lock, because start_stream below needs m_ itself.
      restart = std::exchange(restart_, std::nullopt);
    }
    if (restart) {
      // Unset parts keep their value: a request with display 2 and no size switches the display
      // and keeps the virtual display size.
      if (restart->first) display_id_ = restart->first;
      if (restart->second) fit_size_ = restart->second;
      auto again = start_stream();
      if (!again) return {again.error(), false};
      auto fresh = VideoDecoder::create(again->codec == proto::Codec::H264, options_.vaapi);
      if (!fresh) return {fresh.error(), true};
      decoder = std::move(fresh);
      // The new decoder has no earlier pictures to build on, so frames are skipped until a key
      // frame comes.
      seen_key_frame = false;
      std::lock_guard lock(m_);
      info_ = *again;
      // Written directly and not through set_phase, because m_ is already held here.
      phase_ = Phase::Streaming;
      status_.clear();
    }
    send_next_chunk(c);

    auto polled = c.poll(kPollSlice);
    if (!polled) return {polled.error(), false};
    if (!*polled) continue;
    last_message = Clock::now();
    proto::Message& m = **polled;
    // Whatever came may change the window (a picture, the cursor, the clipboard, a result).
    struct WakeAfter {
      const NetSession& s;
      // Runs on break and on return alike. The locks taken inside the cases are in an inner scope,
      // so they are released before wake is called.
      ~WakeAfter() { s.wake(); }
    } wake_after{*this};
    switch (m.kind) {
      case proto::MessageKind::Video: {
        auto frame = client::parse_video_frame(m.payload);
        // An unreadable video message ends the connection, while unreadable audio, cursor and
        // clipboard messages are just skipped.
        if (!frame) return {frame.error(), false};
        if (!seen_key_frame && !frame->key_frame) break;  // a decoder starts at a key frame
        seen_key_frame = true;
        const auto begin = Clock::now();
        auto decoded = decoder->decode(client::to_annex_b(*frame), frame->timestamp_us);
        // The measured time includes the conversion to Annex B, which runs as an argument of
        // decode.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        if (!decoded) {
          // A damaged picture is not the end: ask for a key frame and start over from it.
          seen_key_frame = false;
          c.send(proto::MessageKind::KeyFrameRequest, {});
          break;
        }
        ++frames_since_stats;
        std::lock_guard lock(m_);
        counters_.video_bytes += m.payload.size();
        // Null when the packet completed no picture; its bytes count, but the frame and time
        // totals stay as they are.
        if (*decoded) {
          ++counters_.frames;
          counters_.decode_ms_total += ms;
          // Replaces a picture that the window has not taken yet, so a slow window skips frames
          // and does not fall behind.
          frame_ = std::move(*decoded);
        }
        break;
      }
      case proto::MessageKind::Audio: {
        auto packet = client::parse_audio_packet(m.payload);
        if (!packet) break;
        std::vector<std::int16_t> samples(packet->samples.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
          // Samples arrive low byte first: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF becomes -1.
          samples[i] = static_cast<std::int16_t>(packet->samples[2 * i] | (packet->samples[2 * i + 1] << 8));
        }
        std::lock_guard lock(audio_m_);
        const std::pair<std::uint32_t, std::uint8_t> format{packet->format.sample_rate, packet->format.channels};
        // An empty audio_format_ also differs, so the first packet creates the buffer. A change of
        // format replaces it, along with the samples of the old rate or channel count.
        if (audio_format_ != format) {
          audio_format_ = format;
          // 40 ms before playback starts, at most 200 ms held.
          jitter_.emplace(format.second, format.first / 25, format.first / 5);
        }
        jitter_->push(samples);
        break;
      }
      case proto::MessageKind::CursorShape: {
        auto image = proto::parse<proto::CursorImage>(m.payload);
        if (!image) break;
        // Decoded before m_ is taken, so the window does not wait for it. If it fails, the
        // previous shape stays.
        auto rgba = decode_png(image->png);
        if (!rgba) break;
        std::lock_guard lock(m_);
        shape_ = CursorShape{std::move(*rgba), image->hot_x, image->hot_y};
        break;
      }
      case proto::MessageKind::CursorPosition: {
        auto state = proto::parse<proto::CursorState>(m.payload);
        if (!state) break;
        std::lock_guard lock(m_);
        cursor_ = *state;
        break;
      }
      case proto::MessageKind::ClipboardText: {
        auto text = proto::parse<proto::ClipboardMessage>(m.payload);
        if (!text) break;
        std::lock_guard lock(m_);
        host_clipboard_ = text->text;
        break;
      }
      case proto::MessageKind::FileResult: {
        auto result = proto::parse<proto::FileResult>(m.payload);
        if (!result) break;
        std::lock_guard lock(m_);
        // A result for a transfer that has already ended on this side, such as after a failed
        // read, must not touch the current one.
        if (active_ && active_->id == result->id) {
          // With active_ empty, send_next_chunk turns to the next queued file.
          active_.reset();
          if (transfer_view_) {
            transfer_view_->ok = result->ok;
            transfer_view_->result =
                result->ok ? fmt::format("Saved as “{}”", result->name)
                           : "Refused: " + result->message.value_or("no reason given");
          }
        }
        break;
      }
      case proto::MessageKind::StreamStats: {
        auto stats = proto::parse<proto::StreamCounters>(m.payload);
        if (!stats) break;
        std::lock_guard lock(m_);
        counters_.target_kbps = stats->bitrate_kbps;
        break;
      }
      case proto::MessageKind::Pong: {
        // get_u64_be reads eight bytes, so a shorter payload must not reach it.
        if (m.payload.size() != kStatsPingSize) break;
        const Clock::time_point sent{Clock::duration(static_cast<Clock::rep>(proto::get_u64_be(m.payload.data())))};
        const double rtt = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        // The frame rate is the number of frames since the previous pong. As pings go out once a
        // second, that count is close to frames per second.
        c.send(proto::MessageKind::Stats,
               json_payload(proto::to_json(proto::ClientStats{.fps = static_cast<double>(frames_since_stats),
                                                              .rtt_ms = rtt})));
        frames_since_stats = 0;
        std::lock_guard lock(m_);
        counters_.rtt_ms = rtt;
        break;
      }
      case proto::MessageKind::Error: {
        auto error = proto::parse<proto::ErrorReply>(m.payload);
        // Not final, so the policy may connect again after an error reported by the host.
        return {error ? client::error_text(*error) : std::string("host error"), false};
      }
      default:
        break;
    }
  }
}

// Does at most one step per pass of stream_loop, an offer or a chunk, so that a large file does
// not hold up video. It reads the disk and sends with m_ held.
void NetSession::send_next_chunk(client::Connection& c) {
  std::unique_lock lock(m_);
  if (!active_) {
    if (drops_.empty()) return;
    const std::filesystem::path path = drops_.front();
    drops_.pop_front();
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    const std::u8string u8 = path.filename().u8string();
    // The name goes out as UTF-8 whatever the platform's path encoding; the u8string is copied
    // byte by byte because its character type differs.
    TransferView view{.name = std::string(u8.begin(), u8.end()), .sent = 0, .size = size, .result = {}, .ok = false};
    // active_ stays empty on this path, so the next pass goes on with the next file, while the
    // window can read the reason in the view.
    if (ec || !std::filesystem::is_regular_file(path)) {
      view.result = "Not a file that can be sent";
      transfer_view_ = view;
      return;
    }
    auto active = std::make_unique<ActiveTransfer>();
    active->id = client::new_uuid_v4();
    active->file.open(path, std::ios::binary);
    if (!active->file) {
      view.result = "Cannot open the file";
      transfer_view_ = view;
      return;
    }
    // The offer goes out before any data and carries the size that the chunks must add up to. The
    // first chunk follows in a later pass without waiting for an answer.
    c.send(proto::MessageKind::FileOffer,
           json_payload(proto::to_json(proto::FileOffer{.id = active->id, .name = view.name, .size = size})));
    transfer_view_ = view;
    active_ = std::move(active);
    // An empty file has no chunks, and later passes return early because 0 sent is already the
    // full size, so the end is announced here.
    if (size == 0) {
      c.send(proto::MessageKind::FileDone, json_payload(proto::to_json(proto::FileDone{.id = active_->id})));
    }
    return;
  }
  if (!transfer_view_ || transfer_view_->sent >= transfer_view_->size) return;  // waiting for the result
  // Read ahead of the wire only so far; video and input keep flowing beside the file.
  if (c.queued_bytes() > kMaxQueuedBytes) return;
  // A file of 150000 bytes goes out as 65536, 65536 and 18928 bytes.
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>(kChunkData, transfer_view_->size - transfer_view_->sent));
  proto::Bytes chunk(client::kUuidTextSize + n);
  // The transfer's id stands in front of the data in each chunk, and the file's bytes follow right
  // after it.
  std::copy(active_->id.begin(), active_->id.end(), chunk.begin());
  active_->file.read(reinterpret_cast<char*>(chunk.data() + client::kUuidTextSize), static_cast<std::streamsize>(n));
  // The offered size can no longer be reached, so the transfer ends here without FileDone.
  if (static_cast<std::size_t>(active_->file.gcount()) != n) {
    transfer_view_->result = "The file became shorter while it was being sent";
    active_.reset();
    return;
  }
  c.send(proto::MessageKind::FileChunk, std::move(chunk));
  transfer_view_->sent += n;
  if (transfer_view_->sent == transfer_view_->size) {
    // Sent once, right after the last chunk. active_ stays set until the host's FileResult
    // arrives, which keeps the next file waiting.
    c.send(proto::MessageKind::FileDone, json_payload(proto::to_json(proto::FileDone{.id = active_->id})));
  }
}

}  // namespace pellux::viewer
