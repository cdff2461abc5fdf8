// The sound server's side of desktop audio: one connection to PulseAudio (or PipeWire's
// pulse server) through libpulse's plain main loop, with a record stream on the monitor
// source of the default sink, and the once-a-second question which sink is the default now.
//
// The plain main loop (not pa_threaded_mainloop) keeps every libpulse call on the owning
// thread: the audio thread runs the loop itself, a few milliseconds at a time, and looks at
// its stop flags in between. Nothing here converts samples or decides about sending; it
// hands each fragment the server delivered to the caller (audio_capture.cpp).
//
// Threads: one PulseLoopback belongs to one thread, which makes every call. Lifetime: the
// object owns the main loop, the context, the record stream and a pending query, and frees
// them in the reverse order of their creation.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "platform/audio_packet.h"
#include "platform/media_time.h"

namespace pellux::host::linux_desktop {

// Connecting, the two look-ups and the stream's start together may take this long. A local
// server answers in milliseconds; a hung one (or a TCP server that vanished without a reset)
// must not hold the thread, which then goes on with its one-second retries.
inline constexpr std::chrono::seconds kPulseOpenTimeout{3};
// The record stream's fragment: the server hands over about this much at a time, so one
// audio packet carries about 10 ms, as a 20-ms WASAPI buffer polled every 10 ms does.
inline constexpr std::chrono::microseconds kPulseFragment{10'000};

struct MainloopFree {
  void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextRelease {
  void operator()(pa_context* context) const {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
struct StreamRelease {
  void operator()(pa_stream* stream) const {
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};
// A query still in flight is cancelled, so its callback never sees a freed owner.
struct OperationRelease {
  void operator()(pa_operation* operation) const {
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
};

using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextRelease>;
using StreamPtr = std::unique_ptr<pa_stream, StreamRelease>;
using OperationPtr = std::unique_ptr<pa_operation, OperationRelease>;

// One fragment of the monitor stream: its bytes (float32le, `frames` × channels samples)
// and whether it is a hole the server reported instead of data (then `samples` is empty and
// the fragment stands for `frames` frames of silence). The bytes are valid during the call.
using AudioFragmentFn =
    std::function<void(proto::ByteView samples, std::uint32_t frames, bool silent)>;
// Asked between main-loop rounds; true ends a wait at once.
using StopFn = std::function<bool()>;

class PulseLoopback {
 public:
  // Connects to `server` (libpulse's server string; empty: the session's default server),
  // reads the default sink and its sample format, and starts recording its monitor source in
  // float32 at the sink's own rate and channels. Never starts a server of its own.
  // Errors, each within kPulseOpenTimeout: "pa_context_connect: <libpulse text>",
  // "sound server: <libpulse text>", "no default output device", "sink <name>: <text>",
  // "record stream: <text>", "<step>: no answer from the sound server within 3 s", and
  // "stopped" when `stopped` said so first.
  static std::expected<std::unique_ptr<PulseLoopback>, std::string> open(const std::string& server,
                                                                         const StopFn& stopped);

  PulseLoopback(const PulseLoopback&) = delete;
  PulseLoopback& operator=(const PulseLoopback&) = delete;
  ~PulseLoopback();

  // What the record stream delivers, in the terms of the packet rules.
  const platform::MixFormat& format() const { return format_; }
  // The sink whose monitor is recorded.
  const std::string& sink_name() const { return sink_name_; }

  // Waits up to `wait` for the server, then hands every fragment received so far to
  // `on_fragment`. Errors when the connection or the stream has ended ("sound server: …",
  // "record stream: …").
  std::expected<void, std::string> pump(std::chrono::milliseconds wait,
                                        const AudioFragmentFn& on_fragment);

  // Asks the server for its default sink; the answer arrives during a later pump. While one
  // question is open, another is not asked.
  void query_default_sink();
  // The answer to the last question, once: the default sink's name, or nullopt when the
  // server has none or could not say. Empty (no answer) while the question is open.
  std::optional<std::optional<std::string>> take_default_sink();

 private:
  PulseLoopback() = default;

  std::expected<void, std::string> connect(const std::string& server, const StopFn& stopped,
                                           platform::MediaTime deadline);
  std::expected<void, std::string> read_default_sink(const StopFn& stopped,
                                                     platform::MediaTime deadline);
  std::expected<void, std::string> start_recording(const StopFn& stopped,
                                                   platform::MediaTime deadline);
  std::expected<void, std::string> wait_until(const std::function<bool()>& done, const char* step,
                                              const StopFn& stopped, platform::MediaTime deadline);
  std::expected<void, std::string> iterate(std::chrono::milliseconds wait);
  std::optional<std::string> failure() const;
  std::expected<void, std::string> drain(const AudioFragmentFn& on_fragment);

  static void on_server_info(pa_context* context, const pa_server_info* info, void* self);
  static void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* self);

  // Declared in the order of creation, so they are released in the reverse one: the
  // stream and the query before their context, the context before its main loop.
  MainloopPtr mainloop_;
  ContextPtr context_;
  StreamPtr stream_;
  OperationPtr query_;

  platform::MixFormat format_;
  std::string sink_name_;

  // The default-sink question (written by on_server_info during a pump).
  bool answered_ = false;
  std::optional<std::string> default_sink_;
  // The sink look-up of open (written by on_sink_info).
  bool sink_done_ = false;
  std::optional<pa_sample_spec> sink_sample_;
  pa_channel_map sink_map_{};
  std::string monitor_source_;
};

}  // namespace pellux::host::linux_desktop
