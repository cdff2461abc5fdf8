// The audio packet: the body of one frame of kind 16 (MessageKind::Audio), made from one
// captured buffer of the loopback device, and the queue rule that decides whether it is
// sent.
//
//   offset 0   4 bytes  sample rate in Hz, unsigned, big-endian
//   offset 4   1 byte   channel count, always 2
//   offset 5            interleaved samples left, right, …: signed 16-bit little-endian,
//                       one pair per captured frame
//
// Windows feeds it the WASAPI mix format and each IAudioCaptureClient::GetBuffer; Linux the
// PulseAudio monitor stream's sample format (ask for float32le or s16le) and each
// pa_stream_peek fragment.
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace pellux::host::platform {

inline constexpr std::uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
// AUDCLNT_BUFFERFLAGS_SILENT: the buffer is to be treated as silence whatever it holds.
inline constexpr std::uint32_t kAudioBufferSilentFlag = 0x2;

inline constexpr std::uint8_t kAudioPacketChannels = 2;
inline constexpr std::size_t kAudioPacketHeaderBytes = 5;

// The device's mix format, as far as the conversion needs it.
struct MixFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  bool is_float = false;
  bool operator==(const MixFormat&) const = default;
};

// Samples are 32-bit floats when the format tag is WAVE_FORMAT_IEEE_FLOAT, or
// WAVE_FORMAT_EXTENSIBLE with 32 bits per sample (what the shared-mode engine mixes in).
constexpr bool mix_is_float(std::uint16_t format_tag, std::uint16_t bits_per_sample) {
  return format_tag == kWaveFormatIeeeFloat ||
         (format_tag == kWaveFormatExtensible && bits_per_sample == 32);
}

// trunc(clamp(x, −1, 1) × 32767): 1.5 → 32767, −1.0 → −32767, 0.5 → 16383. NaN → 0.
std::int16_t pcm16_from_float(float x);

// One packet from one captured buffer of `frames` frames.
// - silent: `frames` pairs of zeros, whatever `samples` holds;
// - otherwise, per frame: left = channel 0, right = channel 1 when there are two or more
//   channels, else channel 0 again (further channels are not mixed in). 32-bit float
//   samples are converted with pcm16_from_float, 16-bit integer samples are copied, and
//   every other sample format (24- or 32-bit integers, 64-bit floats) gives 0.
// `samples` is the buffer's bytes, little-endian, frames × channels interleaved. Frames
// the buffer is too short for are silent: a packet always has one pair per frame the device
// reported, and no byte outside `samples` is read.
proto::Bytes build_audio_packet(const MixFormat& format, proto::ByteView samples,
                                std::uint32_t frames, bool silent);

// A packet is sent only while the outgoing queue holds at most 3999999 bytes; at 4000000 or
// more it is dropped (video and input replies keep the queue; audio catches up with the
// next packet rather than adding delay).
inline constexpr std::uint64_t kAudioQueueLimitBytes = 4000000;
constexpr bool audio_packet_may_send(std::uint64_t queued_bytes) {
  return queued_bytes < kAudioQueueLimitBytes;
}

}  // namespace pellux::host::platform
