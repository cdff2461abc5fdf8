// Desktop audio on Linux: the thread "vc-audio" records what the computer plays (the monitor
// source of the sound server's default sink, PulseAudio or PipeWire's pulse server) and sends
// it to the client as audio packets, frames of kind 16.
//
// Outer loop, until the stop flag or the connection's closed flag is set: open the default
// sink's monitor (audio_pulse.h) and log "audio loopback {} Hz, {} ch, {}-bit"; record until
// something ends it; on a failure log "audio capture paused: {}" for the 1st, 30th, 60th, …
// failure in a row, wait a second and open again. Every round of the inner loop waits up to
// 10 ms for the server, turns each fragment into one packet (platform/audio_packet.h) and
// sends it unless 4,000,000 or more bytes wait in the outgoing queue (then it is dropped and
// counted). Once a second it asks which sink is the default; when that changed it logs
// "audio output changed; following the new default device" and opens the new one, which
// is a planned restart, not a failure.
//
// Threads: the capture runs on its own thread and shares only the outgoing sink (its own
// copy), the stop flag and the counters. Lifetime: every libpulse object is released on each
// restart and when the thread ends; the thread ends within about 10 ms of a stop flag being
// set (longer only while FrameSender::send waits for room in a full queue).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/outgoing_sink.h"
#include "platform/stream_start.h"

namespace pellux::host::linux_desktop {

// What the thread did, readable from any thread while it runs.
struct AudioCaptureCounters {
  std::atomic<std::uint64_t> packets_sent{0};
  // Packets not sent because the outgoing queue held 4,000,000 bytes or more.
  std::atomic<std::uint64_t> packets_dropped{0};
  // Failed opens and captures that ended in a failure (planned restarts are not counted).
  std::atomic<std::uint64_t> failures{0};
};

struct AudioCaptureOptions {
  // libpulse's server string ("unix:/run/user/1000/pulse/native", "tcp:host:4713"). Empty:
  // libpulse's own choice (PULSE_SERVER, client.conf, then the session's server).
  std::string server;
  // Receives the thread's log lines; empty: the host log.
  std::function<void(std::string_view)> log;
  // Shared with whoever wants to read them; null: the thread keeps its own.
  std::shared_ptr<AudioCaptureCounters> counters;
};

// The capture itself, on the calling thread, until `*stop` is true or `sink` is closed.
// `stop` must not be null.
void run_audio_capture(platform::OutgoingSink sink, std::shared_ptr<std::atomic<bool>> stop,
                       AudioCaptureOptions options = {});

// The body that start_video_stream_with runs on the "vc-audio" thread it starts.
platform::AudioPipelineBody audio_capture_body(AudioCaptureOptions options = {});

// A running "vc-audio" thread started by start_audio_capture. Destroying it (or
// stop_and_wait) sets the stop flag and waits for the thread to end; detach() leaves it to
// end by itself at its next look at its flags, as a stream does with its audio thread.
// Move-only; one owner thread.
class AudioCaptureThread {
 public:
  AudioCaptureThread(AudioCaptureThread&& other) noexcept = default;
  AudioCaptureThread& operator=(AudioCaptureThread&& other) noexcept;
  AudioCaptureThread(const AudioCaptureThread&) = delete;
  AudioCaptureThread& operator=(const AudioCaptureThread&) = delete;
  ~AudioCaptureThread();

  const AudioCaptureCounters& counters() const { return *counters_; }
  // True while the thread runs (it also ends by itself when the sink is closed).
  bool running() const;
  // Sets the stop flag and waits up to `guard` for the thread to end; true when it did (then
  // it is joined). False leaves it running; the destructor waits again.
  bool stop_and_wait(std::chrono::milliseconds guard);
  void detach();

 private:
  friend std::expected<AudioCaptureThread, std::string> start_audio_capture(
      platform::OutgoingSink, std::shared_ptr<std::atomic<bool>>, AudioCaptureOptions);
  AudioCaptureThread(std::thread thread, std::shared_future<void> ended,
                     std::shared_ptr<std::atomic<bool>> stop,
                     std::shared_ptr<AudioCaptureCounters> counters);
  void stop_and_join();

  std::thread thread_;
  std::shared_future<void> ended_;  // ready once the thread's body has returned
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<AudioCaptureCounters> counters_;
};

// Starts the thread "vc-audio" running run_audio_capture. `stop` must not be null; the thread
// also ends when the sink is closed. Error: the system's text when no thread can be started.
std::expected<AudioCaptureThread, std::string> start_audio_capture(
    platform::OutgoingSink sink, std::shared_ptr<std::atomic<bool>> stop,
    AudioCaptureOptions options = {});

}  // namespace pellux::host::linux_desktop
