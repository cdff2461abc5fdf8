// What the video pipeline needs of an encoder: NV12 pictures in (a texture or system
// memory), VideoFrame records and flow counts out. MfEncoder (mf_encoder.h) is the one the
// host uses; the pipeline's tests give it a recording one, so that the capture, conversion
// and pacing glue runs under Wine, which has no video encoder at all.
//
// Threads: one thread (the pipeline's "vc-video").
#pragma once

#include <d3d11.h>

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
#include "platform/nv12_convert.h"

namespace pellux::host::win {

// What one call gave back to the loop.
struct EncoderEvents {
  std::uint32_t need_input = 0;       // METransformNeedInput events (or a synchronous request)
  std::uint32_t outputs_handled = 0;  // METransformHaveOutput events handled without error
  std::vector<proto::Bytes> frames;   // VideoFrame records to send, in order
};

class PictureEncoder {
 public:
  virtual ~PictureEncoder() = default;

  // True: submit_texture (DXGI surface input); false: submit_memory (NV12 in memory).
  virtual bool takes_textures() const = 0;
  // The instant VideoFrame timestamps and sample times count from.
  virtual void set_stream_start(platform::MediaTime start) = 0;
  // The events that came since the last call, without waiting. Errors are fatal.
  virtual std::expected<EncoderEvents, std::string> poll() = 0;
  // One picture of the encoded size, a key frame when asked. Errors are fatal.
  virtual std::expected<EncoderEvents, std::string> submit_texture(ID3D11Texture2D* texture,
                                                                   bool key_frame,
                                                                   platform::MediaTime now) = 0;
  virtual std::expected<EncoderEvents, std::string> submit_memory(
      std::span<const std::uint8_t> nv12, std::size_t pitch, bool key_frame,
      platform::MediaTime now) = 0;
  // True: a BGRA picture in memory (the GDI capture's) goes straight to submit_bgra, which
  // converts it at the encoded size itself; false: the pipeline converts it to NV12.
  virtual bool takes_bgra() const { return false; }
  virtual std::expected<EncoderEvents, std::string> submit_bgra(
      const platform::BgraPicture& picture, bool key_frame, platform::MediaTime now) {
    (void)picture;
    (void)key_frame;
    (void)now;
    return std::unexpected(std::string("this encoder takes no BGRA pictures"));
  }
  // A new target in kbit/s.
  virtual void set_bitrate(std::uint64_t kbps) = 0;
  // The encoder's name for the statistics line (empty: none).
  virtual std::string_view name() const { return {}; }
};

using EncoderLog = std::function<void(std::string_view)>;
// Opens the stream's encoder; `device` is the pipeline's D3D11 device (null: none).
using EncoderFactory = std::function<std::expected<std::unique_ptr<PictureEncoder>, std::string>(
    const platform::EncoderSettings& settings, ID3D11Device* device, EncoderLog log)>;

}  // namespace pellux::host::win
