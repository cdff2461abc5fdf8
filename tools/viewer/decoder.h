// Video decoding with libavcodec: one H.264 or HEVC stream into planar YUV frames that the
// window uploads as a texture as they are (no colour conversion on the CPU).
//
// VA-API is tried first when a render node answers; its surfaces are copied back as NV12.
// Otherwise (and on any VA-API failure at start) the software decoder runs, giving YUV 4:2:0
// planes. Both run with low delay (AV_CODEC_FLAG_LOW_DELAY, one frame thread), so a frame is
// shown as soon as its last packet arrives.
//
// One thread at a time (the network thread decodes; the window takes the frames).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace pellux::viewer {

enum class PlaneLayout { Yuv420, Nv12 };

// One decoded picture, planes owned here.
struct DecodedFrame {
  int width = 0;
  int height = 0;
  PlaneLayout layout = PlaneLayout::Yuv420;
  // Yuv420: Y, U, V; Nv12: Y, interleaved UV.
  std::vector<std::uint8_t> planes[3];
  int pitches[3] = {0, 0, 0};
  std::uint64_t timestamp_us = 0;
};

// A PNG image as RGBA rows (the cursor shape).
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows packed, 4 bytes per pixel
};
std::expected<RgbaImage, std::string> decode_png(proto::ByteView png);

class VideoDecoder {
 public:
  // Errors: "no H.264 decoder in this libavcodec", "cannot open the video decoder: ...".
  static std::expected<VideoDecoder, std::string> create(bool h264, bool try_vaapi);
  VideoDecoder(VideoDecoder&&) noexcept;
  VideoDecoder& operator=(VideoDecoder&&) noexcept;
  ~VideoDecoder();

  // Decodes one access unit in Annex B form; the frame it completes, or nothing yet.
  std::expected<std::unique_ptr<DecodedFrame>, std::string> decode(proto::ByteView annex_b,
                                                                   std::uint64_t timestamp_us);
  bool hardware() const;  // VA-API in use
  const char* name() const;

 private:
  struct State;
  explicit VideoDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace pellux::viewer
