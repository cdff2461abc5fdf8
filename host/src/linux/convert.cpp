#include "linux/convert.h"

#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "linux/encoder_libav.h"
#include "linux/encoder_rules.h"
#include "platform/i420_convert.h"

namespace pellux::host::linux_desktop {
namespace {

// The image belongs to the caller (an X11 shared-memory segment, say); the buffer that wraps it
// for swscale must not free it.
void keep_pixels(void*, std::uint8_t*) {}

}  // namespace

struct Converter::State {
  int source_width = 0;
  int source_height = 0;
  SwsContextPtr scaler;  // null on the direct path
  // The direct path (planar 4:2:0 at the desktop's own size): the bands' threads, kept for
  // the converter's life.
  std::unique_ptr<platform::BandWorkers> bands;
  FramePtr source;  // the caller's pixels, wrapped without a copy for each call
  FramePtr output;  // convert()'s picture, allocated on its first call
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
};

namespace {

// An empty picture with the output's size, format and colour description.
FramePtr describe_output(int width, int height, AVPixelFormat format) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return frame;
  frame->width = width;
  frame->height = height;
  frame->format = format;
  frame->color_range = AVCOL_RANGE_MPEG;
  frame->colorspace = AVCOL_SPC_BT709;
  frame->color_primaries = AVCOL_PRI_BT709;
  frame->color_trc = AVCOL_TRC_BT709;
  return frame;
}

}  // namespace

Converter::Converter(std::unique_ptr<State> state) : state_(std::move(state)) {}
Converter::Converter(Converter&& other) noexcept = default;
Converter& Converter::operator=(Converter&& other) noexcept = default;
Converter::~Converter() = default;

std::expected<Converter, std::string> Converter::create(int source_width, int source_height,
                                                        int width, int height,
                                                        AVPixelFormat format) {
  if (source_width <= 0 || source_height <= 0 || width <= 0 || height <= 0) {
    return std::unexpected(fmt::format("convert: no picture between {}x{} and {}x{}", source_width,
                                       source_height, width, height));
  }
  const bool scaling = source_width != width || source_height != height;
  auto state = std::make_unique<State>();
  state->source_width = source_width;
  state->source_height = source_height;
  state->width = width;
  state->height = height;
  state->format = format;
  if (!scaling && format == AV_PIX_FMT_YUV420P && width % 2 == 0 && height % 2 == 0) {
    state->bands = std::make_unique<platform::BandWorkers>(
        static_cast<unsigned>(conversion_threads(usable_cpus())));
    return Converter(std::move(state));
  }

  LibraryErrorCapture capture;
  SwsContextPtr scaler(sws_alloc_context());
  if (!scaler) return std::unexpected(std::string("convert: out of memory"));
  // Set through options rather than sws_getContext because only this way takes "threads",
  // which sws_scale_frame uses to convert slices in parallel.
  av_opt_set_int(scaler.get(), "srcw", source_width, 0);
  av_opt_set_int(scaler.get(), "srch", source_height, 0);
  av_opt_set_int(scaler.get(), "src_format", AV_PIX_FMT_BGRA, 0);
  av_opt_set_int(scaler.get(), "dstw", width, 0);
  av_opt_set_int(scaler.get(), "dsth", height, 0);
  av_opt_set_int(scaler.get(), "dst_format", format, 0);
  av_opt_set_int(scaler.get(), "sws_flags", scaling ? SWS_BILINEAR : SWS_POINT, 0);
  // Slicing a picture for more threads than the process may run on only adds switching.
  av_opt_set_int(scaler.get(), "threads", conversion_threads(usable_cpus()), 0);
  if (const int result = sws_init_context(scaler.get(), nullptr, nullptr); result < 0) {
    return std::unexpected(fmt::format("convert: {}", capture.text_or(av_error_text(result))));
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  if (sws_setColorspaceDetails(scaler.get(), bt709, /*srcRange full*/ 1, bt709,
                               /*dstRange limited*/ 0, 0, 1 << 16, 1 << 16) < 0) {
    return std::unexpected(fmt::format("convert: {}", capture.text_or("colour setup failed")));
  }

  state->scaler = std::move(scaler);
  state->source.reset(av_frame_alloc());
  if (!state->source) return std::unexpected(std::string("convert: out of memory"));
  state->source->width = source_width;
  state->source->height = source_height;
  state->source->format = AV_PIX_FMT_BGRA;
  return Converter(std::move(state));
}

std::expected<AVFrame*, std::string> Converter::convert(const BgraImage& image) {
  // Allocated here rather than at creation: a caller with pictures of its own (the video
  // pipeline's ring) never pays for this one.
  if (!state_->output) {
    auto picture = new_picture();
    if (!picture) return std::unexpected(picture.error());
    state_->output = std::move(*picture);
  }
  if (auto converted = convert_into(image, *state_->output); !converted) {
    return std::unexpected(converted.error());
  }
  return state_->output.get();
}

std::expected<FramePtr, std::string> Converter::new_picture() const {
  FramePtr frame = describe_output(state_->width, state_->height, state_->format);
  if (!frame) return std::unexpected(std::string("convert: out of memory"));
  if (const int result = av_frame_get_buffer(frame.get(), 0); result < 0) {
    return std::unexpected(fmt::format("convert: {}", av_error_text(result)));
  }
  return frame;
}

std::expected<void, std::string> Converter::convert_into(const BgraImage& image,
                                                         AVFrame& picture) {
  State& s = *state_;
  if (image.width != s.source_width || image.height != s.source_height) {
    return std::unexpected(fmt::format("convert: the image is {}x{}, the converter takes {}x{}",
                                       image.width, image.height, s.source_width, s.source_height));
  }
  if (image.pixels == nullptr || image.stride < 4 * image.width) {
    return std::unexpected(
        fmt::format("convert: stride {} is too small for width {}", image.stride, image.width));
  }
  // Copies the picture away only when another owner (an encoder's reference) still holds it.
  if (const int result = av_frame_make_writable(&picture); result < 0) {
    return std::unexpected(fmt::format("convert: {}", av_error_text(result)));
  }

  if (s.bands) {
    const platform::BgraPicture source{image.pixels, static_cast<std::uint32_t>(image.width),
                                       static_cast<std::uint32_t>(image.height),
                                       static_cast<std::size_t>(image.stride)};
    const platform::I420Picture planes{
        picture.data[0],
        picture.data[1],
        picture.data[2],
        static_cast<std::size_t>(picture.linesize[0]),
        static_cast<std::size_t>(picture.linesize[1]),
        {static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height)}};
    if (picture.format != AV_PIX_FMT_YUV420P || picture.width != s.width ||
        picture.height != s.height || picture.linesize[1] != picture.linesize[2] ||
        !platform::bgra_to_i420(source, planes, *s.bands)) {
      return std::unexpected(std::string("convert: the picture does not fit the converter"));
    }
    return {};
  }

  // sws_scale_frame takes reference-counted frames (a plain pointer would be copied first), so
  // the caller's pixels are wrapped in a buffer that never frees them, for this call only.
  const auto size = static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(image.height);
  AVFrame& source = *s.source;
  source.buf[0] = av_buffer_create(const_cast<std::uint8_t*>(image.pixels), size, keep_pixels,
                                   nullptr, AV_BUFFER_FLAG_READONLY);
  if (source.buf[0] == nullptr) return std::unexpected(std::string("convert: out of memory"));
  source.data[0] = const_cast<std::uint8_t*>(image.pixels);
  source.linesize[0] = image.stride;
  LibraryErrorCapture capture;
  const int result = sws_scale_frame(s.scaler.get(), &picture, &source);
  av_buffer_unref(&source.buf[0]);
  source.data[0] = nullptr;
  if (result < 0) {
    return std::unexpected(fmt::format("convert: {}", capture.text_or(av_error_text(result))));
  }
  return {};
}

}  // namespace pellux::host::linux_desktop
