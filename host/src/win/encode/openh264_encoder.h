// The last encoder of the walk: OpenH264 (Cisco's software H.264 encoder, linked
// statically), used only when neither a hardware transform nor the system's software
// transform could start — a virtual machine, a Remote Desktop session, a PC without a usable
// driver, or Wine, which has no video encoder at all (docs/windows-media.md, "Encoder").
//
// Settings: screen-content real-time usage, one spatial and one temporal layer at E and F,
// constant bitrate mode at the stream's target (max(kbps, 1000) × 1000), no periodic IDR
// (the first frame and each request are forced), no frame skipping, CAVLC
// (constrained baseline: no B-frames), SPS/PPS with constant ids before every IDR. The
// picture is cut into as many slices as the encoder runs threads: the processors the process
// may use (its affinity mask), at most kMaxThreads.
//
// Input: BGRA from the GDI capture, converted to I420 in as many bands (i420_convert.h), or
// NV12 in memory (the duplication path's staging read-back), de-interleaved. Each picture is
// encoded synchronously on the calling thread (with the encoder's own slice threads), so its
// frame comes back from the same submit; the encoder then asks for the next picture. Every
// output goes through the NAL rules and the parameter-set store (platform/nal_rules.h).
//
// Threads: one thread (the pipeline's "vc-video"); OpenH264's slice threads are its own.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/encoder_settings.h"
#include "platform/nv12_convert.h"
#include "win/encode/picture_encoder.h"

namespace pellux::host::win {

class OpenH264Encoder final : public PictureEncoder {
 public:
  static constexpr unsigned kMaxThreads = 4;  // the library runs at most four slice threads
  static constexpr std::string_view kName = "OpenH264";

  // `threads` 0: the processors the process may use. Errors: "OpenH264 encodes H.264 only",
  // "OpenH264: WelsCreateSVCEncoder failed", "OpenH264: InitializeExt failed ({})".
  static std::expected<std::unique_ptr<OpenH264Encoder>, std::string> open(
      const platform::EncoderSettings& settings, unsigned threads = 0);

  ~OpenH264Encoder() override;
  OpenH264Encoder(const OpenH264Encoder&) = delete;
  OpenH264Encoder& operator=(const OpenH264Encoder&) = delete;

  std::string_view name() const override { return kName; }
  unsigned threads() const;
  bool takes_textures() const override { return false; }
  bool takes_bgra() const override { return true; }
  void set_stream_start(platform::MediaTime start) override;
  std::expected<EncoderEvents, std::string> poll() override;
  std::expected<EncoderEvents, std::string> submit_texture(ID3D11Texture2D* texture, bool key_frame,
                                                           platform::MediaTime now) override;
  // Errors: "sample: picture smaller than the encoded size", "OpenH264: EncodeFrame failed
  // ({})".
  std::expected<EncoderEvents, std::string> submit_memory(std::span<const std::uint8_t> nv12,
                                                          std::size_t pitch, bool key_frame,
                                                          platform::MediaTime now) override;
  // Errors: "conversion: the picture does not fit the encoded size", as above.
  std::expected<EncoderEvents, std::string> submit_bgra(const platform::BgraPicture& picture,
                                                        bool key_frame,
                                                        platform::MediaTime now) override;
  // ENCODER_OPTION_BITRATE (all layers) = max(kbps, 1000) × 1000, before the next picture.
  void set_bitrate(std::uint64_t kbps) override;

 private:
  struct State;
  explicit OpenH264Encoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The processors this process may run on (its affinity mask), at least 1.
unsigned usable_processors();

}  // namespace pellux::host::win
