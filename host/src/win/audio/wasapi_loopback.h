// Desktop audio on Windows: the thread "vc-audio" records what the computer plays (WASAPI
// loopback of the default render endpoint of the console role) and sends it to the client as
// audio packets, frames of kind 16 (platform/audio_packet.h).
//
// Outer loop, until the stop flag or the connection's closed flag is set: join the
// multithreaded COM apartment; the device enumerator; the default render endpoint and its
// id; an IAudioClient; its mix format; Initialize in shared mode with
// AUDCLNT_STREAMFLAGS_LOOPBACK, a 20-ms buffer and the mix format; the IAudioCaptureClient;
// Start; then "audio loopback {} Hz, {} ch, {}-bit". Every failure, of a step or of the
// capture, is counted and logged as "audio capture paused: {}" for the 1st, 30th, 60th, …
// in a row (platform/audio_restart.h); the thread then waits 1 s and starts over.
//
// Inner loop: sleep 10 ms; once a second compare the default endpoint's id with the opened
// one, and on a change log "audio output changed; following the new default device", stop
// the client and reopen (a planned restart, not a failure); drain every packet
// (GetNextPacketSize, GetBuffer, ReleaseBuffer), a buffer flagged AUDCLNT_BUFFERFLAGS_SILENT
// giving silence whatever it holds, and send each packet unless 4,000,000 bytes or more wait
// in the outgoing queue (then it is dropped and counted).
//
// Step errors: "CoInitializeEx: {}", "MMDeviceEnumerator: {}", "GetDefaultAudioEndpoint: {}",
// "GetId: {}", "Activate: {}", "GetMixFormat: {}", "Initialize: {}", "GetService: {}",
// "Start: {}", "GetNextPacketSize: {}", "GetBuffer: {}", with the system's text.
//
// Threads: the capture runs on its own thread and shares only its copy of the outgoing sink,
// the stop flag and the counters. Every COM object is released on each restart and at the
// end; the thread ends within about 10 ms of a stop flag being set.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/outgoing_sink.h"
#include "platform/stream_start.h"

namespace pellux::host::win {

struct AudioCaptureCounters {
  std::atomic<std::uint64_t> packets_sent{0};
  std::atomic<std::uint64_t> packets_dropped{0};  // the outgoing queue held 4,000,000 bytes
  std::atomic<std::uint64_t> failures{0};         // failed opens and captures
};

struct AudioCaptureOptions {
  // Receives the thread's log lines; empty: the host log.
  std::function<void(std::string_view)> log;
  // Shared with whoever wants to read them; null: the thread keeps its own.
  std::shared_ptr<AudioCaptureCounters> counters;
};

// The capture on the calling thread until `*stop` is true or `sink` is closed.
void run_audio_capture(platform::OutgoingSink sink, std::shared_ptr<std::atomic<bool>> stop,
                       AudioCaptureOptions options = {});

// The body that platform::start_video_stream_with runs on the "vc-audio" thread it starts.
platform::AudioPipelineBody audio_capture_body(AudioCaptureOptions options = {});

}  // namespace pellux::host::win
