// The Linux video encoder: NV12 / YUV 4:2:0 pictures in, H.264 or HEVC access units out, through
// libavcodec. It plays the part that the Media Foundation encoder plays on Windows.
//
// Choice: VA-API (h264_vaapi / hevc_vaapi) on each render node that exists, in node order,
// then the software encoder (libx264 / libx265) with zero-latency settings. Each candidate that
// fails to open is logged as "encoder <name> rejected: <reason>" and the next one is tried; the
// one in use is logged as "encoder: <name>". Every encoder is set up the same way: no B-frames,
// no periodic or scene-cut key frames (key frames come on the first frame and on request),
// constant bitrate with a VBV buffer of 1/8 s (encoder_rules.h), BT.709 limited range (the
// matrix the converter writes), Annex B output with the parameter sets (SPS and PPS; VPS too
// for HEVC) in band right before every IDR picture. One picture in gives its access unit out
// at once: nothing is held back for look-ahead or reordering.
//
// Threads: one thread uses an Encoder (the pipeline's encoding thread "vc-encode"); the codecs
// run worker threads of their own inside each call. libx264 cuts each picture into one slice
// per CPU the process may use (sched_getaffinity: a process pinned to four cores of fifteen
// gets four), encoded in parallel, so a picture's access unit is ready as soon as its slowest
// slice is. Move-only.
//
// Memory: opening libx264 turns transparent huge pages off for the whole process
// (PR_SET_THP_DISABLE): libx264 asks for them for its large buffers, most of which a picture
// touches only in part, and each touched huge page is 2 MiB resident (encoder.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "linux/encoder_rules.h"

namespace pellux::host::linux_desktop {

struct EncoderSettings {
  VideoCodec codec = VideoCodec::kH264;
  int width = 0;   // the encoded size (even numbers, from the pipeline's size rule)
  int height = 0;
  int fps = 0;                     // the stream's frame rate; also the encoder's time base (1/fps)
  std::uint64_t bitrate_kbps = 0;  // the target in kbit/s; rate_control_for gives the rate used
  // The libx264 / libx265 preset; empty for the host's choice (kX264Preset, kX265Preset).
  // The benchmark compares presets through this; VA-API ignores it.
  std::string software_preset;
  // libx264 only: frame threads (one picture per thread, each access unit late by the
  // number of threads less one) instead of the sliced threads that zero latency wants.
  // The benchmark compares the two; the host never asks for it.
  bool x264_frame_threads = false;
};

// The software presets, chosen by the per-picture latency that bench/linux_encoder_bench.cpp
// measures at 1920x1080 (docs/linux-desktop.md, "Encoder").
inline constexpr const char* kX264Preset = "superfast";
inline constexpr const char* kX265Preset = "ultrafast";

// One access unit.
struct EncodedPacket {
  std::vector<std::uint8_t> annex_b;  // NAL units with start codes (split_annex_b cuts them)
  bool key_frame = false;             // the encoder's own flag; the NAL types are authoritative
  std::int64_t pts = 0;               // the number of the picture it encodes, 0 for the first
};

// The render nodes under /dev/dri, e.g. "/dev/dri/renderD128", in node order. Empty when there
// is no /dev/dri (no GPU, or a container without it).
std::vector<std::string> find_render_nodes();

class Encoder {
 public:
  // Opens the first candidate of encoder_candidates(settings.codec, find_render_nodes()) that
  // starts.
  // Errors (localised, for the start report): "No hardware video encoder found (update your
  // graphics driver)" when this libavcodec has none of the candidates; "The hardware encoder
  // couldn’t start: {}" with the last candidate's reason ("open: width not divisible by 2
  // (641x361)", "hardware device: ...") when every one failed.
  static std::expected<Encoder, std::string> open(const EncoderSettings& settings);
  // The same with an explicit list, tried in order (tests, and a caller that wants software
  // only).
  static std::expected<Encoder, std::string> open(const EncoderSettings& settings,
                                                  std::span<const EncoderCandidate> candidates);

  Encoder(Encoder&& other) noexcept;
  Encoder& operator=(Encoder&& other) noexcept;
  ~Encoder();

  // "libx264", or "h264_vaapi on /dev/dri/renderD128".
  const std::string& name() const;
  // What encode() takes: AV_PIX_FMT_NV12 (VA-API) or AV_PIX_FMT_YUV420P (libx264, libx265).
  AVPixelFormat input_format() const;
  // True when set_bitrate closes and reopens the encoder (and so restarts with a key frame):
  // libx265 and VA-API. The pipeline may want to apply changes to these less often.
  bool bitrate_change_restarts() const;

  // Encodes one picture of input_format() at the encoded size and returns the access units that
  // are ready: normally exactly this picture's, preceded by any left from an encoder that a
  // bitrate change closed. The picture is a key frame (an IDR) when `force_key_frame` is set, on
  // the first picture and on the first after a restart. Writes `picture`'s pts and pict_type;
  // the caller keeps the picture and may overwrite it after the call (the encoder keeps no
  // reference to it). Errors: "encode: {}" with the reason; the stream cannot go on after one.
  std::expected<std::vector<EncodedPacket>, std::string> encode(AVFrame& picture,
                                                                bool force_key_frame);

  // A new target. libx264 takes it before the next picture; the others are reopened at the new
  // rate, and the next picture is a key frame. Asking for the rate in use does nothing. When a
  // reopen fails the encoder keeps running at its old rate and the error says why
  // ("bitrate change: {}").
  std::expected<void, std::string> set_bitrate(std::uint64_t kbps);

 private:
  struct State;
  explicit Encoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pellux::host::linux_desktop
