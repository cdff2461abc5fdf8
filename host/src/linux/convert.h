// BGRA desktop images to the encoder's 4:2:0 pictures (NV12 or planar YUV 4:2:0), scaled from
// the desktop size to the encoded size on the way.
//
// Colour: BT.709 matrix, full-range RGB in, limited range (16-235 / 16-240) out, the same as
// the Windows pipeline's video processor writes, and what the encoder signals in its VUI.
//
// Planar 4:2:0 at the desktop's own size (the software encoders' input when the desktop fits
// the stream) takes the direct path: platform::bgra_to_i420 (i420_convert.h), four pixels at a
// time with SSE2 and the 2 × 2 chroma average, in conversion_threads() bands on threads
// ("vc-convert") kept for the converter's life. 1080p on four cores: 0.8 ms in four bands,
// where libswscale's BGRA → NV12 takes 2.0 ms on four threads (docs/performance.md).
//
// Everything else goes through libswscale. Scaling: none when the sizes match: SWS_POINT, the
// cheapest path, with luma exact to the rounding (SWS_FAST_BILINEAR costs a third more and, on
// x86, adds luma errors of up to 3 levels); its 4:2:0 chroma averages pixel pairs across and
// takes every other row down. Bilinear when the sizes differ: swscale widens the bilinear
// filter with the ratio, so a 4K desktop shrunk to 1080p does not alias the way point sampling
// would. The picture is cut into horizontal slices converted on conversion_threads() threads
// (1080p: about 8.5 ms on one thread, 2 ms on eight).
//
// Frames: one output picture, allocated on the first convert() and reused. A picture that someone still
// references (av_frame_ref by an encoder that keeps its input) is not overwritten: the next
// conversion gets fresh buffers for itself instead, so no allocation happens in the usual case
// and no reader ever sees a half-written picture. A caller that keeps several pictures (the
// video pipeline's ring, whose pictures the encoder reads on another thread) allocates them
// with new_picture() and converts straight into one with convert_into().
//
// Threads: one thread uses a Converter; the bands or libswscale's slice threads run inside
// convert(). Move-only.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "linux/encoder_libav.h"

namespace pellux::host::linux_desktop {

// A desktop image in memory: 4 bytes per pixel, in the order blue, green, red, and a fourth byte
// that is ignored (X11's 24- and 32-bit ZPixmap layout on little-endian machines).
struct BgraImage {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next, at least 4 * width
};

class Converter {
 public:
  // `format` is the encoder's input_format(): AV_PIX_FMT_NV12 or AV_PIX_FMT_YUV420P.
  // Errors: "convert: {}" with libswscale's reason (an unsupported size or format).
  static std::expected<Converter, std::string> create(int source_width, int source_height,
                                                      int width, int height, AVPixelFormat format);

  Converter(Converter&& other) noexcept;
  Converter& operator=(Converter&& other) noexcept;
  ~Converter();

  // Converts `image`, which must have the source size, into the output picture and returns it.
  // The picture stays unchanged until the next call (or the converter's end); the caller may
  // take a reference to it with av_frame_ref to keep it longer.
  // Errors: "convert: {}" (a wrong image size or stride, or libswscale's failure).
  std::expected<AVFrame*, std::string> convert(const BgraImage& image);

  // A picture of the output size, format and colour description, for convert_into().
  // Errors: "convert: {}" (out of memory).
  std::expected<FramePtr, std::string> new_picture() const;

  // Converts `image` into `picture` (one of new_picture()'s), which nobody may read meanwhile.
  // Errors as convert().
  std::expected<void, std::string> convert_into(const BgraImage& image, AVFrame& picture);

 private:
  struct State;
  explicit Converter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pellux::host::linux_desktop
