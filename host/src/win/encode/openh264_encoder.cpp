#include "win/encode/openh264_encoder.h"

#include <windows.h>

#include <wels/codec_api.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "nal/annex_b.h"
#include "platform/i420_convert.h"
#include "platform/media_time.h"
#include "platform/nal_rules.h"

namespace pellux::host::win {
namespace {

// An encoder that OpenH264 made, destroyed with it.
struct EncoderDeleter {
  void operator()(ISVCEncoder* encoder) const {
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
  }
};
using EncoderHandle = std::unique_ptr<ISVCEncoder, EncoderDeleter>;

int bitrate_bps(std::uint64_t kbps) {
  // The library's setting is a signed int; 2^31 − 1 bit/s is far above any stream's target.
  return static_cast<int>(std::min<std::uint32_t>(platform::encoder_bitrate_bps(kbps), 0x7FFFFFFF));
}

SEncParamExt parameters(ISVCEncoder* encoder, const platform::EncoderSettings& settings,
                        unsigned threads) {
  SEncParamExt p;
  std::memset(&p, 0, sizeof(p));
  encoder->GetDefaultParams(&p);
  p.iUsageType = SCREEN_CONTENT_REAL_TIME;  // a desktop: scrolling and still areas
  p.iPicWidth = static_cast<int>(settings.size.width);
  p.iPicHeight = static_cast<int>(settings.size.height);
  p.iTargetBitrate = static_cast<int>(std::min<std::uint32_t>(settings.bitrate_bps, 0x7FFFFFFF));
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  p.iRCMode = RC_BITRATE_MODE;
  p.fMaxFrameRate = static_cast<float>(settings.fps);
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  p.iComplexityMode = LOW_COMPLEXITY;
  p.uiIntraPeriod = 0;  // key frames only on the first picture and on request
  p.iNumRefFrame = 1;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.bEnableSSEI = false;
  p.bSimulcastAVC = false;
  p.iPaddingFlag = 0;
  p.iEntropyCodingModeFlag = 0;  // CAVLC
  // Every picture is sent (the pacing drops pictures under congestion). In screen-content
  // mode the rate control keeps its target without skipping; in camera mode it did not,
  // running at 3 to 15 times the target on a scrolling desktop (docs/performance.md).
  p.bEnableFrameSkip = false;
  p.bEnableLongTermReference = false;
  p.iMultipleThreadIdc = static_cast<unsigned short>(threads);
  p.bUseLoadBalancing = false;  // the slicing stays the same from frame to frame
  p.iLoopFilterDisableIdc = 0;
  p.bEnableDenoise = false;
  p.bEnableBackgroundDetection = true;
  p.bEnableAdaptiveQuant = true;
  p.bEnableFrameCroppingFlag = true;
  p.bEnableSceneChangeDetect = false;  // a scene change costs an IDR the client did not ask for
  p.bFixRCOverShoot = true;
  p.iMaxQp = 51;  // the whole range, so that a low target holds on busy pictures
  p.iMinQp = 1;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = p.iPicWidth;
  layer.iVideoHeight = p.iPicHeight;
  layer.fFrameRate = p.fMaxFrameRate;
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.uiProfileIdc = PRO_BASELINE;
  // The picture is BT.709 with nominal range (platform/nv12_convert.h); a decoder told
  // nothing takes BT.601, off by about 11 levels in red.
  layer.bVideoSignalTypePresent = true;
  layer.uiVideoFormat = VF_UNDEF;
  layer.bFullRange = false;
  layer.bColorDescriptionPresent = true;
  layer.uiColorPrimaries = CP_BT709;
  layer.uiTransferCharacteristics = TRC_BT709;
  layer.uiColorMatrix = CM_BT709;
  layer.uiLevelIdc = LEVEL_UNKNOWN;
  layer.sSliceArgument.uiSliceMode = threads > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = threads > 1 ? threads : 1;
  return p;
}

}  // namespace

unsigned usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) {
    return 1;
  }
  return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

struct OpenH264Encoder::State {
  platform::EncoderSettings settings;
  EncoderHandle encoder;
  unsigned threads = 1;
  platform::ParameterSetStore parameter_sets;
  platform::MediaTime stream_start = platform::MediaClock::now();
  bool input_requested = false;
  std::vector<std::uint8_t> y, cb, cr;           // the I420 picture handed to the encoder
  std::unique_ptr<platform::BandWorkers> bands;  // the conversion's threads
  proto::Bytes bitstream;                        // one picture's layers, joined

  platform::I420Picture planes() {
    return {y.data(),     cb.data(), cr.data(), settings.size.width, settings.size.width / 2,
            settings.size};
  }

  std::expected<EncoderEvents, std::string> encode(bool key_frame, platform::MediaTime now) {
    if (key_frame) encoder->ForceIntraFrame(true);
    SSourcePicture picture;
    std::memset(&picture, 0, sizeof(picture));
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = static_cast<int>(settings.size.width);
    picture.iPicHeight = static_cast<int>(settings.size.height);
    picture.iStride[0] = static_cast<int>(settings.size.width);
    picture.iStride[1] = picture.iStride[2] = static_cast<int>(settings.size.width / 2);
    picture.pData[0] = y.data();
    picture.pData[1] = cb.data();
    picture.pData[2] = cr.data();
    picture.uiTimeStamp = static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - stream_start).count());
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    if (const int result = encoder->EncodeFrame(&picture, &info); result != cmResultSuccess) {
      return std::unexpected(fmt::format("OpenH264: EncodeFrame failed ({})", result));
    }
    input_requested = false;
    EncoderEvents out;
    out.outputs_handled = 1;  // also a skipped picture: nothing is left in flight
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
      return out;  // nothing to send (frame skipping is off, so this is not expected)
    }
    bitstream.clear();
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      std::size_t bytes = 0;
      for (int n = 0; n < layer.iNalCount; ++n)
        bytes += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
      bitstream.insert(bitstream.end(), layer.pBsBuf, layer.pBsBuf + bytes);
    }
    const std::vector<proto::ByteView> units = proto::split_annex_b(bitstream);
    const platform::EncoderOutput output = platform::sort_encoder_output(units, true);
    parameter_sets.take(output);  // OpenH264 writes SPS and PPS in front of every IDR
    if (auto frame = platform::frame_for_output(
            output, parameter_sets, true,
            platform::frame_timestamp_us(stream_start, platform::MediaClock::now()),
            static_cast<std::uint16_t>(settings.size.width),
            static_cast<std::uint16_t>(settings.size.height))) {
      out.frames.push_back(std::move(*frame));
    }
    return out;
  }
};

OpenH264Encoder::OpenH264Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpenH264Encoder::~OpenH264Encoder() = default;

std::expected<std::unique_ptr<OpenH264Encoder>, std::string> OpenH264Encoder::open(
    const platform::EncoderSettings& settings, unsigned threads) {
  if (!settings.h264) return std::unexpected(std::string("OpenH264 encodes H.264 only"));
  auto state = std::make_unique<State>();
  state->settings = settings;
  const unsigned macroblock_rows = std::max(1u, (settings.size.height + 15) / 16);
  state->threads = std::clamp(threads == 0 ? usable_processors() : threads, 1u,
                              std::min(kMaxThreads, macroblock_rows));
  ISVCEncoder* raw = nullptr;
  if (WelsCreateSVCEncoder(&raw) != 0 || raw == nullptr) {
    return std::unexpected(std::string("OpenH264: WelsCreateSVCEncoder failed"));
  }
  // Uninitialize on a never-initialised encoder is harmless, so one handle covers both.
  state->encoder.reset(raw);
  int trace = WELS_LOG_QUIET;  // failures come back as results, which the host logs
  raw->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  SEncParamExt p = parameters(raw, settings, state->threads);
  if (const int result = raw->InitializeExt(&p); result != cmResultSuccess) {
    return std::unexpected(fmt::format("OpenH264: InitializeExt failed ({})", result));
  }
  int format = videoFormatI420;
  raw->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  const std::size_t luma = static_cast<std::size_t>(settings.size.width) * settings.size.height;
  state->y.assign(luma, 16);
  state->cb.assign(luma / 4, 128);
  state->cr.assign(luma / 4, 128);
  state->bands = std::make_unique<platform::BandWorkers>(state->threads);
  return std::unique_ptr<OpenH264Encoder>(new OpenH264Encoder(std::move(state)));
}

unsigned OpenH264Encoder::threads() const { return state_->threads; }

void OpenH264Encoder::set_stream_start(platform::MediaTime start) { state_->stream_start = start; }

std::expected<EncoderEvents, std::string> OpenH264Encoder::poll() {
  EncoderEvents out;
  if (!state_->input_requested) {
    state_->input_requested = true;
    out.need_input = 1;
  }
  return out;
}

std::expected<EncoderEvents, std::string> OpenH264Encoder::submit_texture(ID3D11Texture2D*, bool,
                                                                          platform::MediaTime) {
  return std::unexpected(std::string("OpenH264 takes no textures"));
}

std::expected<EncoderEvents, std::string> OpenH264Encoder::submit_memory(
    std::span<const std::uint8_t> nv12, std::size_t pitch, bool key_frame,
    platform::MediaTime now) {
  State& s = *state_;
  const platform::PixelSize size = s.settings.size;
  if (pitch < size.width || nv12.size() < platform::nv12_bytes(size, pitch)) {
    return std::unexpected(std::string("sample: picture smaller than the encoded size"));
  }
  for (std::uint32_t row = 0; row < size.height; ++row) {
    std::memcpy(s.y.data() + row * size.width, nv12.data() + row * pitch, size.width);
  }
  const std::uint8_t* uv = nv12.data() + pitch * size.height;
  const std::uint32_t half = size.width / 2;
  for (std::uint32_t row = 0; row < size.height / 2; ++row) {
    const std::uint8_t* in = uv + row * pitch;
    std::uint8_t* cb = s.cb.data() + row * half;
    std::uint8_t* cr = s.cr.data() + row * half;
    for (std::uint32_t x = 0; x < half; ++x) {
      cb[x] = in[2 * x];
      cr[x] = in[2 * x + 1];
    }
  }
  return s.encode(key_frame, now);
}

std::expected<EncoderEvents, std::string> OpenH264Encoder::submit_bgra(
    const platform::BgraPicture& picture, bool key_frame, platform::MediaTime now) {
  State& s = *state_;
  if (!platform::bgra_to_i420(picture, s.planes(), *s.bands)) {
    return std::unexpected(std::string("conversion: the picture does not fit the encoded size"));
  }
  return s.encode(key_frame, now);
}

void OpenH264Encoder::set_bitrate(std::uint64_t kbps) {
  SBitrateInfo rate;
  rate.iLayer = SPATIAL_LAYER_ALL;
  rate.iBitrate = bitrate_bps(kbps);
  state_->encoder->SetOption(ENCODER_OPTION_BITRATE, &rate);
}

}  // namespace pellux::host::win
