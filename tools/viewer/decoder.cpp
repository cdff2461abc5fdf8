/*
 * Turns compressed video and PNG images into plain pixel planes through libavcodec.
 * VideoDecoder::create opens a context, in hardware if asked and possible, and decode then sends
 * it one packet at a time and drains the pictures that come out. Packet and frame objects live in
 * State and are reused between calls, while each DecodedFrame gets its own copy of the pixels and
 * so outlives them. decode_png is separate: it opens a decoder for one image and drops it again.
 */
#include "decoder.h"

#include <cstring>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace pellux::viewer {
namespace {

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct CodecContextFree {
  // The libav free functions want the address of the pointer so that they can null it; here that
  // is just the by-value parameter, as in the two deleters below.
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// libavcodec calls this with the formats it can output for the stream, ended by AV_PIX_FMT_NONE.
// If VA-API is not among them, the first entry is taken, and decode copes with whatever arrives by
// looking at the format of each frame.
AVPixelFormat pick_vaapi(AVCodecContext*, const AVPixelFormat* formats) {
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == AV_PIX_FMT_VAAPI) return *f;
  }
  return formats[0];
}

// Drops the padding that libav puts at the end of rows. A plane 1366 bytes wide with a line size
// of 1408 is read in steps of 1408 but stored in steps of 1366, and pitch becomes 1366.
void copy_plane(std::vector<std::uint8_t>& to, int& pitch, const std::uint8_t* from,
                int from_pitch, int row_bytes, int rows) {
  pitch = row_bytes;
  to.resize(static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    // The source offset is signed because libav allows a negative line size, for pictures stored
    // bottom up.
    std::memcpy(to.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(row_bytes),
                from + static_cast<std::ptrdiff_t>(r) * from_pitch, static_cast<std::size_t>(row_bytes));
  }
}

}  // namespace

struct VideoDecoder::State {
  CodecContextPtr context;
  FramePtr frame{av_frame_alloc()};
  FramePtr transfer{av_frame_alloc()};
  PacketPtr packet{av_packet_alloc()};
  AVBufferRef* device = nullptr;
  bool hardware = false;
  // Drops only this struct's reference, and does nothing when device is null. The context holds a
  // reference of its own and is freed after this body has run.
  ~State() { av_buffer_unref(&device); }
};

VideoDecoder::VideoDecoder(std::unique_ptr<State> state) : s_(std::move(state)) {}
// The moves and the destructor are defaulted here and not in the header, because unique_ptr needs
// the complete State to delete it.
VideoDecoder::VideoDecoder(VideoDecoder&&) noexcept = default;
VideoDecoder& VideoDecoder::operator=(VideoDecoder&&) noexcept = default;
VideoDecoder::~VideoDecoder() = default;

std::expected<VideoDecoder, std::string> VideoDecoder::create(bool h264, bool try_vaapi) {
  const AVCodec* codec = avcodec_find_decoder(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  if (codec == nullptr) {
    return std::unexpected(fmt::format("no {} decoder in this libavcodec", h264 ? "H.264" : "HEVC"));
  }
  // Each attempt builds a fresh State, so a VA-API attempt that fails halfway leaves nothing
  // behind for the software attempt.
  auto open = [&](bool vaapi) -> std::expected<std::unique_ptr<State>, std::string> {
    auto s = std::make_unique<State>();
    s->context.reset(avcodec_alloc_context3(codec));
    // This also checks the frames and the packet, which State allocates in its member
    // initialisers, so decode can use them without asking.
    if (!s->context || !s->frame || !s->transfer || !s->packet) {
      return std::unexpected(std::string("cannot open the video decoder: out of memory"));
    }
    s->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    s->context->flags2 |= AV_CODEC_FLAG2_FAST;
    // With frame threads libavcodec holds pictures back, one for each extra thread; a single
    // thread avoids that delay.
    s->context->thread_count = 1;
    s->context->thread_type = FF_THREAD_SLICE;
    if (vaapi) {
      int rc = av_hwdevice_ctx_create(&s->device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
      if (rc < 0) return std::unexpected("no VA-API device: " + av_text(rc));
      // The context gets a second reference, since it releases its own when it is freed. The
      // device must be in place before avcodec_open2.
      s->context->hw_device_ctx = av_buffer_ref(s->device);
      s->context->get_format = pick_vaapi;
      s->hardware = true;
    }
    const int rc = avcodec_open2(s->context.get(), codec, nullptr);
    if (rc < 0) return std::unexpected("cannot open the video decoder: " + av_text(rc));
    return s;
  };
  if (try_vaapi) {
    // The reason for a hardware failure is dropped on purpose of the fallback: the caller sees an
    // error only when the software decoder cannot be opened either.
    if (auto hw = open(true)) return VideoDecoder(std::move(*hw));
  }
  auto sw = open(false);
  if (!sw) return std::unexpected(sw.error());
  return VideoDecoder(std::move(*sw));
}

bool VideoDecoder::hardware() const { return s_->hardware; }
const char* VideoDecoder::name() const { return s_->hardware ? "VA-API" : "software"; }

// Sends one packet, then reads until the decoder has no more pictures. Success with a null pointer
// means that the packet completed no picture, so callers must test the pointer as well as the
// error.
std::expected<std::unique_ptr<DecodedFrame>, std::string> VideoDecoder::decode(
    proto::ByteView annex_b, std::uint64_t timestamp_us) {
  AVPacket* p = s_->packet.get();
  // The packet object is reused; this releases the buffer of the previous call before a new one is
  // allocated.
  av_packet_unref(p);
  // libavcodec reads past the end of a packet by up to its padding, so the bytes are copied
  // into a padded buffer.
  if (int rc = av_new_packet(p, static_cast<int>(annex_b.size())); rc < 0) {
    return std::unexpected("cannot decode: " + av_text(rc));
  }
  std::memcpy(p->data, annex_b.data(), annex_b.size());
  p->pts = static_cast<std::int64_t>(timestamp_us);
  int rc = avcodec_send_packet(s_->context.get(), p);
  if (rc < 0 && rc != AVERROR(EAGAIN)) return std::unexpected("cannot decode: " + av_text(rc));

  std::unique_ptr<DecodedFrame> out;
  for (;;) {
    rc = avcodec_receive_frame(s_->context.get(), s_->frame.get());
    // EAGAIN here means that the decoder wants more input, which is the normal way out of the loop
    // and not a failure.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) return std::unexpected("cannot decode: " + av_text(rc));
    AVFrame* f = s_->frame.get();
    if (f->format == AV_PIX_FMT_VAAPI) {
      // An emptied frame with a format set makes av_hwframe_transfer_data allocate a buffer of the
      // right size and deliver NV12.
      av_frame_unref(s_->transfer.get());
      s_->transfer->format = AV_PIX_FMT_NV12;
      if (int t = av_hwframe_transfer_data(s_->transfer.get(), f, 0); t < 0) {
        return std::unexpected("cannot read the decoded picture: " + av_text(t));
      }
      f = s_->transfer.get();
    }
    auto d = std::make_unique<DecodedFrame>();
    d->width = f->width;
    d->height = f->height;
    d->timestamp_us = timestamp_us;
    // Chroma has half the resolution, rounded up so that an odd last column or row keeps its
    // colour: 1919 x 1079 gives 960 x 540.
    const int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
    switch (f->format) {
      case AV_PIX_FMT_YUV420P:
      // YUVJ420P has the same three planes as YUV420P and differs only in the range of its values,
      // so one copy path serves both.
      case AV_PIX_FMT_YUVJ420P:
        d->layout = PlaneLayout::Yuv420;
        copy_plane(d->planes[0], d->pitches[0], f->data[0], f->linesize[0], f->width, f->height);
        copy_plane(d->planes[1], d->pitches[1], f->data[1], f->linesize[1], cw, ch);
        copy_plane(d->planes[2], d->pitches[2], f->data[2], f->linesize[2], cw, ch);
        break;
      case AV_PIX_FMT_NV12:
        d->layout = PlaneLayout::Nv12;
        copy_plane(d->planes[0], d->pitches[0], f->data[0], f->linesize[0], f->width, f->height);
        // U and V alternate in one plane, so a row has two bytes per chroma sample: a width of
        // 1919 gives cw = 960 and 1920 bytes.
        copy_plane(d->planes[1], d->pitches[1], f->data[1], f->linesize[1], cw * 2, ch);
        break;
      default:
        return std::unexpected(fmt::format("the decoder gives {} pictures, which the window cannot show",
                                           av_get_pix_fmt_name(static_cast<AVPixelFormat>(f->format))));
    }
    // The pixels are copied by now, so the decoder can have its picture buffer back.
    av_frame_unref(s_->frame.get());
    out = std::move(d);  // a later picture of the same packet replaces an earlier one
  }
  return out;
}

std::expected<RgbaImage, std::string> decode_png(proto::ByteView png) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) return std::unexpected(std::string("no PNG decoder in this libavcodec"));
  CodecContextPtr c(avcodec_alloc_context3(codec));
  FramePtr f(av_frame_alloc());
  PacketPtr p(av_packet_alloc());
  if (!c || !f || !p) return std::unexpected(std::string("out of memory"));
  if (int rc = avcodec_open2(c.get(), codec, nullptr); rc < 0) {
    return std::unexpected("cannot open the PNG decoder: " + av_text(rc));
  }
  if (int rc = av_new_packet(p.get(), static_cast<int>(png.size())); rc < 0) {
    return std::unexpected("cannot read the PNG: " + av_text(rc));
  }
  std::memcpy(p->data, png.data(), png.size());
  if (int rc = avcodec_send_packet(c.get(), p.get()); rc < 0) {
    return std::unexpected("cannot read the PNG: " + av_text(rc));
  }
  // The packet holds the whole image, so one send and one receive are enough and no loop is
  // needed.
  if (int rc = avcodec_receive_frame(c.get(), f.get()); rc < 0) {
    return std::unexpected("cannot read the PNG: " + av_text(rc));
  }
  // Nothing is converted: a palette, RGB or 16-bit PNG is refused, because the copy below counts
  // on 4 bytes per pixel.
  if (f->format != AV_PIX_FMT_RGBA) {
    return std::unexpected(fmt::format("the PNG is {}, not 8-bit RGBA",
                                       av_get_pix_fmt_name(static_cast<AVPixelFormat>(f->format))));
  }
  RgbaImage image{f->width, f->height, {}};
  int pitch = 0;
  // The pitch is not passed on since the rows are packed: it equals width * 4, or 128 for a cursor
  // 32 pixels wide.
  copy_plane(image.rgba, pitch, f->data[0], f->linesize[0], f->width * 4, f->height);
  return image;
}

}  // namespace pellux::viewer
