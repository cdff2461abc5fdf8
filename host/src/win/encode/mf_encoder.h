// The Media Foundation video encoder of one stream: NV12 pictures in, VideoFrame records
// out (docs/windows-media.md, "Encoder").
//
// Choice: MFTEnumEx over MFT_CATEGORY_VIDEO_ENCODER with MFT_ENUM_FLAG_HARDWARE |
// MFT_ENUM_FLAG_SORTANDFILTER for NV12 → H.264 / HEVC, tried in the order returned, each
// through the steps activate, async unlock (MF_TRANSFORM_ASYNC_UNLOCK, with MF_LOW_LATENCY),
// D3D manager (MFT_MESSAGE_SET_D3D_MANAGER with the pipeline's device), the ICodecAPI values,
// output type, input type; the first failing step rejects the candidate ("encoder {}
// rejected: {}") and the first that passes is used ("encoder: {}"), through the shared walk
// (platform/encoder_walk.h). Only when no hardware transform starts are the system's software
// encoders walked the same way (MFTEnumEx with MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT,
// e.g. Microsoft's H.264 encoder), logged once as "encoder: no hardware encoder started;
// trying the system's software encoders". A software transform takes no device manager and is
// fed NV12 in system memory.
//
// Running: a hardware (asynchronous) transform is polled without waiting through its event
// queue (METransformNeedInput, METransformHaveOutput); a synchronous one is fed and drained
// in the same call. Every output goes through the NAL rules and the parameter-set store
// (platform/nal_rules.h), with the output type's MF_MT_MPEG_SEQUENCE_HEADER as the fallback
// for a key frame without in-band parameter sets.
//
// Threads: one thread (the pipeline's "vc-video"); the transform runs threads of its own and
// reaches the D3D11 device through the DXGI device manager. Move-only. The destructor sends
// end of stream and end streaming and releases every COM object.
#pragma once

#include <d3d11.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "platform/encoder_settings.h"
#include "platform/media_time.h"
#include "win/encode/picture_encoder.h"

namespace pellux::host::win {

class MfEncoder final : public PictureEncoder {
 public:
  using LogFn = EncoderLog;

  // The walk. `device` is the pipeline's D3D11 device for the hardware transforms' device
  // manager; null means there is none (the GDI capture path without a device), and only
  // software transforms are tried. Errors (for the start report): "MFTEnumEx: {}", the
  // localised "No hardware video encoder found (update your graphics driver)" or "The
  // hardware encoder couldn’t start: {}", "D3D manager: {}", or the system's text of a failed
  // set-up step after the choice.
  static std::expected<MfEncoder, std::string> open(const platform::EncoderSettings& settings,
                                                    ID3D11Device* device, LogFn log);

  // A transform that is already activated and configured, used the way a chosen candidate
  // is, synchronously (fed and drained in one call) unless `async`, in which case it must
  // offer IMFMediaEventGenerator. The walk's own path ends here too; tests give a scripted
  // transform, since Wine has none. Error: the system's text of a missing event generator.
  static std::expected<MfEncoder, std::string> adopt(const platform::EncoderSettings& settings,
                                                     IMFTransform* transform, bool async,
                                                     std::string name);

  // The same as an EncoderFactory gives it.
  static std::expected<std::unique_ptr<PictureEncoder>, std::string> open_picture_encoder(
      const platform::EncoderSettings& settings, ID3D11Device* device, EncoderLog log);

  MfEncoder(MfEncoder&&) noexcept;
  MfEncoder& operator=(MfEncoder&&) noexcept;
  ~MfEncoder() override;

  std::string_view name() const override;
  // True: submit_texture (DXGI surface input); false: submit_memory (NV12 in memory).
  bool takes_textures() const override;

  // The instant VideoFrame timestamps and sample times count from.
  void set_stream_start(platform::MediaTime start) override;

  // Drains the event queue without waiting (an asynchronous transform), collecting each
  // output. A synchronous transform asks for one input whenever it holds none.
  // Errors (fatal): "encoder event: {}", "ProcessOutput: {}".
  std::expected<EncoderEvents, std::string> poll() override;

  // One picture: `texture` (NV12, the encoded size) or `nv12` (rows of `pitch` bytes), a key
  // frame when asked (CODECAPI_AVEncVideoForceKeyFrame first). Errors (fatal): "surface
  // buffer: {}", "sample: {}", "ProcessInput: {}", "ProcessOutput: {}".
  std::expected<EncoderEvents, std::string> submit_texture(ID3D11Texture2D* texture, bool key_frame,
                                                           platform::MediaTime now) override;
  std::expected<EncoderEvents, std::string> submit_memory(std::span<const std::uint8_t> nv12,
                                                          std::size_t pitch, bool key_frame,
                                                          platform::MediaTime now) override;

  // CODECAPI_AVEncCommonMeanBitRate = max(kbps, 1000) × 1000 when the transform has ICodecAPI;
  // the output type's average bitrate is not changed.
  void set_bitrate(std::uint64_t kbps) override;

 private:
  struct State;
  explicit MfEncoder(std::unique_ptr<State> state);
  // The three start messages, the event generator of an asynchronous transform.
  static std::expected<MfEncoder, std::string> begin(std::unique_ptr<State> state,
                                                     Microsoft::WRL::ComPtr<IMFTransform> transform,
                                                     bool async, std::string name);
  std::unique_ptr<State> state_;
};

}  // namespace pellux::host::win
