#include "linux/encoder.h"

#include <sys/prctl.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "i18n/tr.h"
#include "linux/encoder_libav.h"
#include "log/log.h"
#include "platform/encoder_walk.h"

namespace pellux::host::linux_desktop {
namespace {

// x264: parameter sets before every IDR; no key frame unless one is forced (keyint infinite,
// no scene-cut detection). tune=zerolatency already removes B-frames, look-ahead and
// frame-threading delay (it switches to sliced threads).
constexpr const char* kX264Params = "repeat-headers=1:keyint=infinite:scenecut=0";
// x265: the same, where keyint=-1 means an infinite GOP; closed GOPs so that every key frame is
// an IDR; no version SEI and no banner on standard error.
constexpr const char* kX265Params =
    "repeat-headers=1:keyint=-1:scenecut=0:open-gop=0:bframes=0:info=0:log-level=error";

// VA-API has no "infinite" intra period; a large one that stays within 16 bits, because some
// VA drivers reject larger values (Sunshine keeps its VA-API GOP within 16 bits for the same
// reason). At 120 fps it is over four minutes, and key frames come on request anyway.
constexpr int kVaapiGopSize = std::numeric_limits<std::int16_t>::max();

bool is_vaapi(const EncoderCandidate& candidate) { return !candidate.render_node.empty(); }

// libx264 asks for transparent huge pages for each of its buffers of 1.75 MiB or more and
// rounds them up to whole 2 MiB pages. Most of those buffers are touched only in part: each
// slice thread's bitstream buffer and the NAL buffer are sized for the worst picture
// (width × height × 4 bytes: 8 MB at 1080p), of which a picture at a few Mbit/s writes some
// kilobytes, yet each first write makes a whole 2 MiB page resident. At 1080p on four slice
// threads that was 12 MiB of the streaming process's 91 (bench_linux_stream, peak RSS), and
// the rounding of the picture buffers a few more. Without huge pages only the 4 KiB pages
// written become resident. The setting holds for the whole process (and the programs it
// starts); nothing else of the host asks for huge pages.
void keep_x264_buffers_small() {
  static const bool done = [] {
    // A kernel without the setting (before Linux 3.15) keeps huge pages; nothing else changes.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    return true;
  }();
  (void)done;
}

std::string display_name(const EncoderCandidate& candidate) {
  if (!is_vaapi(candidate)) return candidate.codec_name;
  return fmt::format("{} on {}", candidate.codec_name, candidate.render_node);
}

AVPixelFormat input_format_for(const EncoderCandidate& candidate) {
  // The VA-API upload takes NV12. The software encoders take planar 4:2:0, which the
  // converter writes at the desktop's own size without libswscale, four pixels at a time on a
  // band per core (convert.h); libx264 interleaves the chroma into its own NV12 copy of the
  // picture as it takes it in, as it copies an NV12 input.
  return is_vaapi(candidate) ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
}

std::string pixel_format_name(int format) {
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name != nullptr ? name : "unknown";
}

const char* preset_or(const EncoderSettings& settings, const char* preset) {
  return settings.software_preset.empty() ? preset : settings.software_preset.c_str();
}

void set_option(AVDictionary** options, const char* key, const char* value) {
  av_dict_set(options, key, value, 0);
}

// The VA-API device on one render node.
std::expected<BufferRefPtr, std::string> open_vaapi_device(const std::string& render_node) {
  LibraryErrorCapture capture;
  AVBufferRef* device = nullptr;
  const int result =
      av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, render_node.c_str(), nullptr, 0);
  if (result < 0) {
    return std::unexpected(
        fmt::format("hardware device: {}", capture.text_or(av_error_text(result))));
  }
  return BufferRefPtr(device);
}

// A pool of VA surfaces of the encoded size that the NV12 pictures are uploaded into. Its size
// is left open (initial_pool_size 0): surfaces are added as the encoder holds on to them.
std::expected<BufferRefPtr, std::string> make_vaapi_frames(AVBufferRef* device,
                                                           const EncoderSettings& settings) {
  BufferRefPtr frames(av_hwframe_ctx_alloc(device));
  if (!frames) return std::unexpected(std::string("frames: out of memory"));
  auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
  context->format = AV_PIX_FMT_VAAPI;
  context->sw_format = AV_PIX_FMT_NV12;
  context->width = settings.width;
  context->height = settings.height;
  context->initial_pool_size = 0;
  LibraryErrorCapture capture;
  if (const int result = av_hwframe_ctx_init(frames.get()); result < 0) {
    return std::unexpected(fmt::format("frames: {}", capture.text_or(av_error_text(result))));
  }
  return frames;
}

// The codec context of one candidate, opened. `device` is the candidate's VA-API device (null
// for software).
std::expected<CodecContextPtr, std::string> open_context(const AVCodec* codec,
                                                         const EncoderCandidate& candidate,
                                                         AVBufferRef* device,
                                                         const EncoderSettings& settings,
                                                         const RateControl& rate) {
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return std::unexpected(std::string("open: out of memory"));
  context->width = settings.width;
  context->height = settings.height;
  context->time_base = AVRational{1, settings.fps};
  context->framerate = AVRational{settings.fps, 1};
  context->sample_aspect_ratio = AVRational{1, 1};
  context->pix_fmt = input_format_for(candidate);
  context->max_b_frames = 0;
  context->bit_rate = rate.bit_rate;
  context->rc_max_rate = rate.max_rate;
  context->rc_buffer_size = rate.buffer_bits;
  // What the converter writes (convert.h); the VUI tells the decoder.
  context->color_range = AVCOL_RANGE_MPEG;
  context->colorspace = AVCOL_SPC_BT709;
  context->color_primaries = AVCOL_PRI_BT709;
  context->color_trc = AVCOL_TRC_BT709;
  // No AV_CODEC_FLAG_GLOBAL_HEADER: the parameter sets stay in band.

  AVDictionary* raw_options = nullptr;
  const bool h264 = settings.codec == VideoCodec::kH264;
  if (is_vaapi(candidate)) {
    context->pix_fmt = AV_PIX_FMT_VAAPI;
    context->gop_size = kVaapiGopSize;
    context->profile = h264 ? FF_PROFILE_H264_HIGH : FF_PROFILE_HEVC_MAIN;
    auto frames = make_vaapi_frames(device, settings);
    if (!frames) return std::unexpected(frames.error());
    context->hw_frames_ctx = frames->release();  // the context owns this reference now
    set_option(&raw_options, "rc_mode", "CBR");
    // One picture in the driver at a time: its access unit comes out of the same encode call.
    set_option(&raw_options, "async_depth", "1");
  } else if (h264) {
    keep_x264_buffers_small();
    // Sliced threads, one per usable CPU. The wrapper turns zerolatency's sliced threads into
    // frame threads unless the thread type is slices alone (it copies thread_type over the
    // tune), and x264's own count would follow the machine when the wrapper passes none.
    context->thread_count = static_cast<int>(usable_cpus());
    context->thread_type = settings.x264_frame_threads ? FF_THREAD_FRAME : FF_THREAD_SLICE;
    set_option(&raw_options, "preset", preset_or(settings, kX264Preset));
    set_option(&raw_options, "tune", "zerolatency");
    set_option(&raw_options, "forced-idr", "1");
    set_option(&raw_options, "x264-params", kX264Params);
  } else {
    set_option(&raw_options, "preset", preset_or(settings, kX265Preset));
    set_option(&raw_options, "tune", "zerolatency");
    set_option(&raw_options, "forced-idr", "1");
    set_option(&raw_options, "x265-params", kX265Params);
  }
  DictionaryPtr options(raw_options);

  LibraryErrorCapture capture;
  raw_options = options.release();
  const int result = avcodec_open2(context.get(), codec, &raw_options);
  options.reset(raw_options);
  if (result < 0) {
    return std::unexpected(fmt::format("open: {}", capture.text_or(av_error_text(result))));
  }
  // An option this build of the wrapper does not know is left in the dictionary. The encoder
  // still works, but without that setting, which the log should show.
  for (const AVDictionaryEntry* entry = nullptr;
       (entry = av_dict_get(options.get(), "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr;) {
    log(fmt::format("encoder {}: option {} not supported", display_name(candidate), entry->key));
  }
  return context;
}

}  // namespace

std::vector<std::string> find_render_nodes() {
  const std::filesystem::path folder = "/dev/dri";
  std::vector<std::string> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path().filename().string());
  }
  std::vector<std::string> nodes;
  for (const std::string& name : render_node_names(entries)) {
    nodes.push_back((folder / name).string());
  }
  return nodes;
}

struct Encoder::State {
  EncoderSettings settings;
  EncoderCandidate candidate;
  const AVCodec* codec = nullptr;
  std::string name;
  RateControl rate;
  BufferRefPtr device;  // VA-API only; outlives the contexts opened on it
  CodecContextPtr context;
  FramePtr upload;  // VA-API only: the surface the picture is uploaded into
  PacketPtr packet;
  std::int64_t next_pts = 0;
  bool key_pending = true;             // the first picture of an encoder is an IDR
  std::vector<EncodedPacket> carried;  // drained from an encoder that a reopen replaced
};

Encoder::Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Encoder::Encoder(Encoder&& other) noexcept = default;
Encoder& Encoder::operator=(Encoder&& other) noexcept = default;
Encoder::~Encoder() = default;

std::expected<Encoder, std::string> Encoder::open(const EncoderSettings& settings) {
  const std::vector<std::string> nodes = find_render_nodes();
  return open(settings, encoder_candidates(settings.codec, nodes));
}

std::expected<Encoder, std::string> Encoder::open(const EncoderSettings& settings,
                                                  std::span<const EncoderCandidate> candidates) {
  route_library_log();
  const RateControl rate = rate_control_for(settings.bitrate_kbps);
  struct Opened {
    const EncoderCandidate* candidate = nullptr;
    const AVCodec* codec = nullptr;
    BufferRefPtr device;
    CodecContextPtr context;
  };
  auto opened = platform::walk_encoder_candidates<EncoderCandidate, Opened>(
      candidates, [](const EncoderCandidate& candidate) { return display_name(candidate); },
      [&](const EncoderCandidate& candidate) -> platform::EncoderAttempt<Opened> {
        const AVCodec* codec = avcodec_find_encoder_by_name(candidate.codec_name.c_str());
        if (codec == nullptr) return std::nullopt;  // not in this build of libavcodec
        BufferRefPtr device;
        if (is_vaapi(candidate)) {
          auto opened_device = open_vaapi_device(candidate.render_node);
          if (!opened_device) return std::unexpected(opened_device.error());
          device = std::move(*opened_device);
        }
        auto context = open_context(codec, candidate, device.get(), settings, rate);
        if (!context) return std::unexpected(context.error());
        return Opened{&candidate, codec, std::move(device), std::move(*context)};
      },
      [](std::string_view line) { log(line); });
  if (!opened) return std::unexpected(platform::encoder_walk_error(opened.error()));

  auto state = std::make_unique<State>();
  state->settings = settings;
  state->candidate = *opened->candidate;
  state->codec = opened->codec;
  state->name = display_name(*opened->candidate);
  state->rate = rate;
  state->device = std::move(opened->device);
  state->context = std::move(opened->context);
  state->packet.reset(av_packet_alloc());
  if (is_vaapi(state->candidate)) state->upload.reset(av_frame_alloc());
  if (!state->packet || (is_vaapi(state->candidate) && !state->upload)) {
    return std::unexpected(i18n::tr(msg::kEncoderStartFailed, {"out of memory"}));
  }
  return Encoder(std::move(state));
}

const std::string& Encoder::name() const { return state_->name; }

AVPixelFormat Encoder::input_format() const { return input_format_for(state_->candidate); }

bool Encoder::bitrate_change_restarts() const {
  return !changes_bitrate_in_place(state_->candidate.codec_name);
}

namespace {

// Moves every packet the context has ready into `out`. EAGAIN (wants more input) and EOF
// (drained) both end the loop normally.
std::expected<void, std::string> receive_packets(AVCodecContext* context, AVPacket* packet,
                                                 std::vector<EncodedPacket>& out) {
  for (;;) {
    const int result = avcodec_receive_packet(context, packet);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return {};
    if (result < 0) return std::unexpected(fmt::format("encode: {}", av_error_text(result)));
    EncodedPacket encoded;
    encoded.annex_b.assign(packet->data, packet->data + packet->size);
    encoded.key_frame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    encoded.pts = packet->pts;
    out.push_back(std::move(encoded));
    av_packet_unref(packet);
  }
}

}  // namespace

std::expected<std::vector<EncodedPacket>, std::string> Encoder::encode(AVFrame& picture,
                                                                       bool force_key_frame) {
  State& s = *state_;
  if (picture.width != s.settings.width || picture.height != s.settings.height ||
      picture.format != input_format()) {
    return std::unexpected(
        fmt::format("encode: the picture is {}x{} {}, the encoder takes {}x{} {}", picture.width,
                    picture.height, pixel_format_name(picture.format), s.settings.width,
                    s.settings.height, pixel_format_name(input_format())));
  }
  const bool key = force_key_frame || s.key_pending;
  picture.pts = s.next_pts;
  // With forced-idr (software) and by the VA-API encoder's own rule, a forced I picture is an
  // IDR, and repeat-headers / the VA-API packed headers put the parameter sets in front of it.
  picture.pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

  AVFrame* input = &picture;
  if (s.upload) {
    av_frame_unref(s.upload.get());
    if (const int result = av_hwframe_get_buffer(s.context->hw_frames_ctx, s.upload.get(), 0);
        result < 0) {
      return std::unexpected(fmt::format("encode: surface: {}", av_error_text(result)));
    }
    if (const int result = av_hwframe_transfer_data(s.upload.get(), &picture, 0); result < 0) {
      return std::unexpected(fmt::format("encode: upload: {}", av_error_text(result)));
    }
    s.upload->pts = picture.pts;
    s.upload->pict_type = picture.pict_type;
    input = s.upload.get();
  }

  const int sent = avcodec_send_frame(s.context.get(), input);
  if (s.upload) av_frame_unref(s.upload.get());  // the encoder holds its own reference
  if (sent < 0) return std::unexpected(fmt::format("encode: {}", av_error_text(sent)));
  s.next_pts += 1;
  s.key_pending = false;

  std::vector<EncodedPacket> out = std::exchange(s.carried, {});
  if (auto received = receive_packets(s.context.get(), s.packet.get(), out); !received) {
    return std::unexpected(received.error());
  }
  return out;
}

std::expected<void, std::string> Encoder::set_bitrate(std::uint64_t kbps) {
  State& s = *state_;
  const RateControl rate = rate_control_for(kbps);
  if (rate == s.rate) return {};
  if (changes_bitrate_in_place(s.candidate.codec_name)) {
    // The wrapper compares these with x264's parameters before each picture and calls
    // x264_encoder_reconfig when they differ.
    s.context->bit_rate = rate.bit_rate;
    s.context->rc_max_rate = rate.max_rate;
    s.context->rc_buffer_size = rate.buffer_bits;
    s.rate = rate;
    return {};
  }

  auto reopened = open_context(s.codec, s.candidate, s.device.get(), s.settings, rate);
  if (!reopened) return std::unexpected(fmt::format("bitrate change: {}", reopened.error()));
  // Whatever the old encoder still holds is finished and handed out with the next picture's
  // output, so no picture that went in is lost.
  if (avcodec_send_frame(s.context.get(), nullptr) >= 0) {
    if (auto drained = receive_packets(s.context.get(), s.packet.get(), s.carried); !drained) {
      log(fmt::format("encoder {}: {} while draining before a bitrate change", s.name,
                      drained.error()));
    }
  }
  s.context = std::move(*reopened);
  s.rate = rate;
  s.key_pending = true;
  return {};
}

}  // namespace pellux::host::linux_desktop
