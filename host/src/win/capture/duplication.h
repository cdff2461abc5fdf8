// Desktop duplication and the D3D11 video processor: the capture path of the video pipeline
// on a PC with a display driver (docs/windows-media.md, "Capture").
//
// open_output_device makes the DXGI factory, finds the adapter and output of the display
// and creates the D3D11 device on that adapter (driver type unknown, BGRA and video support,
// feature levels 11_1 then 11_0) with multithread protection on, since the encoder reaches the
// same device from its own threads through the DXGI device manager.
//
// DesktopDuplication wraps IDXGIOutputDuplication: acquire copies a changed desktop image
// (LastPresentTime non-zero) into the copy texture, a pointer-only update is no new image,
// and every failure but the time-out is a lost source that the pipeline re-creates.
//
// VideoConverter holds the BGRA copy texture of the desktop size D, the video processor
// that scales it onto the encoded size E (whole desktop onto the whole output, full-range RGB
// in, BT.709 nominal range out, progressive, no automatic processing) and the ring of three
// NV12 textures with their output views.
//
// Threads: everything here is made and used on the pipeline thread "vc-video". Move-only.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/capture_pacing.h"
#include "platform/encoded_size.h"

namespace pellux::host::win {

using Microsoft::WRL::ComPtr;

struct OutputDevice {
  ComPtr<IDXGIOutput1> output;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
};

// Errors: "adapter: {}", "output: {}", "D3D11CreateDevice: {}", "no device", "no context",
// and "CreateDXGIFactory1: {}".
std::expected<OutputDevice, std::string> open_output_device(std::uint32_t adapter,
                                                            std::uint32_t output);

// True for the DuplicateOutput results that say duplication cannot work in this session at
// all, where the GDI fallback takes over: E_NOTIMPL (Wine), DXGI_ERROR_UNSUPPORTED (the basic
// display driver of a virtual machine, a Remote Desktop session), DXGI_ERROR_SESSION_DISCONNECTED
// and DXGI_ERROR_NOT_CURRENTLY_AVAILABLE (every duplication slot taken by other programs).
// Any other failure (E_ACCESSDENIED on the secure desktop, out of memory) is the start's error.
bool duplication_unavailable(long hr);

// The localised "DuplicateOutput: {} (make sure Pellux Remote isn’t running inside a Remote
// Desktop (RDP) session)" with the system's text.
std::string duplicate_output_error(long hr);

class DesktopDuplication {
 public:
  // DuplicateOutput on the device; the error is its HRESULT.
  static std::expected<DesktopDuplication, long> create(IDXGIOutput1* output, ID3D11Device* device);

  // DXGI_OUTDUPL_DESC.ModeDesc's width and height.
  platform::PixelSize size() const { return size_; }

  // One AcquireNextFrame with `timeout`: kTimeout, kNewImage (copied into `copy`), kNoChange
  // (a pointer-only update, or a frame whose texture can't be obtained), or kSourceLost
  // (access lost, mode change: re-create). The frame is always released.
  platform::CaptureEvent acquire(std::chrono::milliseconds timeout, ID3D11DeviceContext* context,
                                 ID3D11Texture2D* copy);
  long last_error() const { return last_error_; }

 private:
  ComPtr<IDXGIOutputDuplication> duplication_;
  platform::PixelSize size_;
  long last_error_ = 0;
};

class VideoConverter {
 public:
  // Errors: "CreateTexture2D: {}", "no texture", "video device: {}", "VP enum: {}", "VP: {}",
  // "VP input view: {}", "no input view", "VP output view: {}", "no output view".
  static std::expected<VideoConverter, std::string> create(ID3D11Device* device,
                                                           ID3D11DeviceContext* context,
                                                           platform::PixelSize desktop,
                                                           platform::PixelSize encoded,
                                                           std::uint32_t fps);

  ID3D11Texture2D* copy_texture() const { return copy_.Get(); }
  ID3D11Texture2D* ring_texture(std::uint32_t slot) const { return ring_[slot].Get(); }

  // The copy texture scaled and converted into ring slot `slot`. Error: "VideoProcessorBlt: {}".
  std::expected<void, std::string> blt(std::uint32_t slot);

  // The NV12 picture of ring slot `slot` in system memory, for an encoder that takes no
  // textures (rows of `pitch` bytes). Error: "CreateTexture2D: {}", "Map: {}".
  std::expected<void, std::string> read_back(std::uint32_t slot, std::vector<std::uint8_t>& nv12,
                                             std::size_t& pitch);

 private:
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<ID3D11VideoDevice> video_device_;
  ComPtr<ID3D11VideoContext> video_context_;
  ComPtr<ID3D11VideoProcessorEnumerator> enumerator_;
  ComPtr<ID3D11VideoProcessor> processor_;
  ComPtr<ID3D11Texture2D> copy_;
  ComPtr<ID3D11VideoProcessorInputView> input_view_;
  std::array<ComPtr<ID3D11Texture2D>, platform::kRingSize> ring_;
  std::array<ComPtr<ID3D11VideoProcessorOutputView>, platform::kRingSize> output_views_;
  ComPtr<ID3D11Texture2D> staging_;  // made on the first read_back
  platform::PixelSize encoded_;
};

// The NV12 textures of the encoded size an encoder reads (render target and video encoder,
// else render target only). Error: "CreateTexture2D: {}", "no texture".
std::expected<ComPtr<ID3D11Texture2D>, std::string> create_nv12_texture(ID3D11Device* device,
                                                                        platform::PixelSize size);

}  // namespace pellux::host::win
