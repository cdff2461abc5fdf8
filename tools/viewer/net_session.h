// The viewer's network side: one thread "vc-viewer-net" that connects, pairs when needed,
// starts the stream, decodes the video, and hands the window what it shows (the newest
// picture, the cursor, the host's clipboard, the counters of the overlay, the state of the
// connection). Reconnects follow ReconnectPolicy. The window sends input through send(),
// from its own thread.
//
// Everything the two threads share sits behind one mutex in Shared; the picture is handed
// over as the newest one only (an older one not yet shown is dropped), so a slow window
// never builds up delay.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "decoder.h"
#include "jitter_buffer.h"
#include "key_store.h"
#include "msg/records.h"
#include "options.h"
#include "reconnect.h"

namespace pellux::viewer {

enum class Phase {
  Connecting,
  ChoosePairing,  // not paired: the window asks how to pair
  Pairing,        // waiting for the answer on the computer
  Starting,       // asking for the stream
  Streaming,
  Waiting,        // lost, reconnecting soon
  Failed,
};

struct PairingChoice {
  std::optional<std::uint32_t> grant_minutes;  // nothing: full pairing
};

struct CursorShape {
  RgbaImage image;
  double hot_x = 0;
  double hot_y = 0;
};

struct TransferView {
  std::string name;
  std::uint64_t sent = 0;
  std::uint64_t size = 0;
  std::string result;  // filled when done
  bool ok = false;
};

struct Counters {
  std::uint64_t frames = 0;        // decoded pictures
  std::uint64_t video_bytes = 0;   // payload bytes of video frames
  double decode_ms_total = 0;
  double rtt_ms = 0;               // the last ping's round trip
  std::int64_t target_kbps = 0;    // the host's bitrate target
};

class NetSession {
 public:
  NetSession(ViewerOptions options, client::DeviceKey key, std::string device_name);
  ~NetSession();
  NetSession(const NetSession&) = delete;
  NetSession& operator=(const NetSession&) = delete;

  // Before start(): called from the network thread whenever there is something new to show
  // (the window wakes up on it instead of polling).
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }
  void start();
  // Before start(): the size the host's resolution is fitted to (--fit).
  void set_fit_size(int width, int height) { fit_size_ = std::make_pair(width, height); }
  void stop();

  // Window side: what to show. take_* hands over and clears.
  Phase phase() const;
  std::string status_text() const;  // the line that explains the phase
  std::string host_name() const;
  std::string sas() const;
  std::optional<proto::StreamInfo> stream_info() const;
  std::vector<proto::DisplayInfo> displays() const;
  std::unique_ptr<DecodedFrame> take_frame();
  std::optional<CursorShape> take_cursor_shape();
  proto::CursorState cursor_state() const;
  std::optional<std::string> take_host_clipboard();
  std::optional<TransferView> transfer() const;
  Counters counters() const;
  bool decoding_in_hardware() const;
  std::string final_error() const;

  // Window side: actions.
  void choose_pairing(PairingChoice choice);
  void send_input(const proto::InputEvent& event);
  void send_clipboard(const std::string& text);
  void send_file(const std::filesystem::path& path);
  // Restart the stream: another display, or a fit to a new window size.
  void restart_stream(std::optional<std::uint32_t> display_id,
                      std::optional<std::pair<int, int>> fit_size);

  // Audio: the SDL callback pulls from here; the format is known from the first packet.
  void pull_audio(std::span<std::int16_t> out);
  std::optional<std::pair<std::uint32_t, std::uint8_t>> audio_format() const;  // rate, channels

 private:
  struct Outcome {
    std::string error;
    bool final = false;
  };
  void run();
  Outcome run_once(bool& streamed);
  Outcome stream_loop(client::Connection& c, bool& streamed);
  void set_phase(Phase phase, std::string text);
  void send_next_chunk(client::Connection& c);

  void wake() const {
    if (wake_) wake_();
  }

  ViewerOptions options_;
  std::function<void()> wake_;
  client::DeviceKey key_;
  std::string device_name_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex m_;
  std::condition_variable changed_;
  Phase phase_ = Phase::Connecting;
  std::string status_;
  std::string host_name_;
  std::string sas_;
  std::string final_error_;
  std::optional<PairingChoice> choice_;
  std::optional<proto::StreamInfo> info_;
  std::vector<proto::DisplayInfo> displays_;
  std::unique_ptr<DecodedFrame> frame_;
  std::optional<CursorShape> shape_;
  proto::CursorState cursor_{};
  std::optional<std::string> host_clipboard_;
  Counters counters_;
  bool hardware_ = false;
  client::Connection* connection_ = nullptr;  // while connected, for send_input
  std::optional<std::pair<std::optional<std::uint32_t>, std::optional<std::pair<int, int>>>> restart_;
  std::optional<std::uint32_t> display_id_;
  std::optional<std::pair<int, int>> fit_size_;

  // File transfers: the queue, and the one being sent.
  std::deque<std::filesystem::path> drops_;
  std::optional<TransferView> transfer_view_;
  struct ActiveTransfer;
  std::unique_ptr<ActiveTransfer> active_;

  mutable std::mutex audio_m_;
  std::optional<JitterBuffer> jitter_;
  std::optional<std::pair<std::uint32_t, std::uint8_t>> audio_format_;
};

}  // namespace pellux::viewer
