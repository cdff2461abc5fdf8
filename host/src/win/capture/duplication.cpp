#include "win/capture/duplication.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "i18n/tr.h"
#include "win/display/win_error.h"

namespace pellux::host::win {
namespace {

std::string step_error(std::string_view step, HRESULT hr) {
  return fmt::format("{}: {}", step, hresult_text(hr));
}

// D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT.
constexpr UINT kDeviceFlags = 0x820;
constexpr UINT kCopyBind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;  // 0x28
constexpr UINT kRingBind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_VIDEO_ENCODER;    // 0x420
// DXGI_COLOR_SPACE-era values of D3D11_VIDEO_PROCESSOR_COLOR_SPACE as a bit field: input 0
// (playback usage, full-range RGB); output 0x14 (BT.709 matrix, nominal range 16–235).
constexpr UINT kInputColorSpace = 0;
constexpr UINT kOutputColorSpace = 0x14;

D3D11_VIDEO_PROCESSOR_COLOR_SPACE color_space(UINT bits) {
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE space{};
  static_assert(sizeof(space) == sizeof(UINT));
  std::memcpy(&space, &bits, sizeof(space));
  return space;
}

std::expected<ComPtr<ID3D11Texture2D>, std::string> create_texture(
    ID3D11Device* device, platform::PixelSize size, DXGI_FORMAT format, UINT bind,
    D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = size.width;
  desc.Height = size.height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = usage;
  desc.BindFlags = bind;
  desc.CPUAccessFlags = cpu;
  ComPtr<ID3D11Texture2D> texture;
  if (const HRESULT hr = device->CreateTexture2D(&desc, nullptr, &texture); FAILED(hr)) {
    return std::unexpected(step_error("CreateTexture2D", hr));
  }
  if (!texture) return std::unexpected(std::string("no texture"));
  return texture;
}

}  // namespace

std::expected<OutputDevice, std::string> open_output_device(std::uint32_t adapter_index,
                                                            std::uint32_t output_index) {
  ComPtr<IDXGIFactory1> factory;
  if (const HRESULT hr = ::CreateDXGIFactory1(IID_PPV_ARGS(&factory)); FAILED(hr)) {
    return std::unexpected(step_error("CreateDXGIFactory1", hr));
  }
  ComPtr<IDXGIAdapter1> adapter;
  if (const HRESULT hr = factory->EnumAdapters1(adapter_index, &adapter); FAILED(hr)) {
    return std::unexpected(step_error("adapter", hr));
  }
  ComPtr<IDXGIOutput> output;
  if (const HRESULT hr = adapter->EnumOutputs(output_index, &output); FAILED(hr)) {
    return std::unexpected(step_error("output", hr));
  }
  OutputDevice opened;
  if (const HRESULT hr = output.As(&opened.output); FAILED(hr)) {
    return std::unexpected(step_error("output", hr));
  }
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  if (const HRESULT hr =
          ::D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, kDeviceFlags, levels,
                              2, D3D11_SDK_VERSION, &opened.device, nullptr, &opened.context);
      FAILED(hr)) {
    return std::unexpected(step_error("D3D11CreateDevice", hr));
  }
  if (!opened.device) return std::unexpected(std::string("no device"));
  if (!opened.context) return std::unexpected(std::string("no context"));
  ComPtr<ID3D10Multithread> multithread;
  if (SUCCEEDED(opened.device.As(&multithread))) multithread->SetMultithreadProtected(TRUE);
  return opened;
}

bool duplication_unavailable(long hr) {
  switch (static_cast<HRESULT>(hr)) {
    case E_NOTIMPL:
    case DXGI_ERROR_UNSUPPORTED:
    case DXGI_ERROR_SESSION_DISCONNECTED:
    case DXGI_ERROR_NOT_CURRENTLY_AVAILABLE:
      return true;
    default:
      return false;
  }
}

std::string duplicate_output_error(long hr) {
  return i18n::tr(msg::kDuplicateOutputFailed, {hresult_text(hr)});
}

std::expected<DesktopDuplication, long> DesktopDuplication::create(IDXGIOutput1* output,
                                                                   ID3D11Device* device) {
  DesktopDuplication duplication;
  if (const HRESULT hr = output->DuplicateOutput(device, &duplication.duplication_); FAILED(hr)) {
    return std::unexpected(static_cast<long>(hr));
  }
  if (!duplication.duplication_) return std::unexpected(static_cast<long>(E_POINTER));
  DXGI_OUTDUPL_DESC desc{};
  duplication.duplication_->GetDesc(&desc);
  duplication.size_ = {desc.ModeDesc.Width, desc.ModeDesc.Height};
  return duplication;
}

platform::CaptureEvent DesktopDuplication::acquire(std::chrono::milliseconds timeout,
                                                   ID3D11DeviceContext* context,
                                                   ID3D11Texture2D* copy) {
  DXGI_OUTDUPL_FRAME_INFO info{};
  ComPtr<IDXGIResource> resource;
  const HRESULT hr =
      duplication_->AcquireNextFrame(static_cast<UINT>(timeout.count()), &info, &resource);
  if (hr == DXGI_ERROR_WAIT_TIMEOUT) return platform::CaptureEvent::kTimeout;
  if (FAILED(hr)) {
    last_error_ = hr;
    return platform::CaptureEvent::kSourceLost;
  }
  platform::CaptureEvent event = platform::CaptureEvent::kNoChange;
  if (info.LastPresentTime.QuadPart != 0) {
    ComPtr<ID3D11Texture2D> texture;
    if (resource && SUCCEEDED(resource.As(&texture))) {
      context->CopyResource(copy, texture.Get());
      event = platform::CaptureEvent::kNewImage;
    }
  }
  duplication_->ReleaseFrame();
  return event;
}

std::expected<ComPtr<ID3D11Texture2D>, std::string> create_nv12_texture(ID3D11Device* device,
                                                                        platform::PixelSize size) {
  auto texture = create_texture(device, size, DXGI_FORMAT_NV12, kRingBind);
  if (texture) return texture;
  return create_texture(device, size, DXGI_FORMAT_NV12, D3D11_BIND_RENDER_TARGET);
}

std::expected<VideoConverter, std::string> VideoConverter::create(ID3D11Device* device,
                                                                  ID3D11DeviceContext* context,
                                                                  platform::PixelSize desktop,
                                                                  platform::PixelSize encoded,
                                                                  std::uint32_t fps) {
  VideoConverter c;
  c.device_ = device;
  c.context_ = context;
  c.encoded_ = encoded;
  auto copy = create_texture(device, desktop, DXGI_FORMAT_B8G8R8A8_UNORM, kCopyBind);
  if (!copy) return std::unexpected(copy.error());
  c.copy_ = std::move(*copy);
  if (const HRESULT hr = c.device_.As(&c.video_device_); FAILED(hr)) {
    return std::unexpected(step_error("video device", hr));
  }
  if (const HRESULT hr = c.context_.As(&c.video_context_); FAILED(hr)) {
    return std::unexpected(step_error("video device", hr));
  }
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
  content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  content.InputFrameRate = {fps, 1};
  content.InputWidth = desktop.width;
  content.InputHeight = desktop.height;
  content.OutputFrameRate = {fps, 1};
  content.OutputWidth = encoded.width;
  content.OutputHeight = encoded.height;
  content.Usage = D3D11_VIDEO_USAGE_PLAYBACK_NORMAL;
  if (const HRESULT hr = c.video_device_->CreateVideoProcessorEnumerator(&content, &c.enumerator_);
      FAILED(hr)) {
    return std::unexpected(step_error("VP enum", hr));
  }
  if (const HRESULT hr =
          c.video_device_->CreateVideoProcessor(c.enumerator_.Get(), 0, &c.processor_);
      FAILED(hr)) {
    return std::unexpected(step_error("VP", hr));
  }
  const D3D11_VIDEO_PROCESSOR_COLOR_SPACE in = color_space(kInputColorSpace);
  const D3D11_VIDEO_PROCESSOR_COLOR_SPACE out = color_space(kOutputColorSpace);
  c.video_context_->VideoProcessorSetStreamColorSpace(c.processor_.Get(), 0, &in);
  c.video_context_->VideoProcessorSetOutputColorSpace(c.processor_.Get(), &out);
  c.video_context_->VideoProcessorSetStreamFrameFormat(c.processor_.Get(), 0,
                                                       D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
  c.video_context_->VideoProcessorSetStreamAutoProcessingMode(c.processor_.Get(), 0, FALSE);

  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC input_desc{};
  input_desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
  input_desc.Texture2D.MipSlice = 0;
  input_desc.Texture2D.ArraySlice = 0;
  if (const HRESULT hr = c.video_device_->CreateVideoProcessorInputView(
          c.copy_.Get(), c.enumerator_.Get(), &input_desc, &c.input_view_);
      FAILED(hr)) {
    return std::unexpected(step_error("VP input view", hr));
  }
  if (!c.input_view_) return std::unexpected(std::string("no input view"));
  for (std::uint32_t slot = 0; slot < platform::kRingSize; ++slot) {
    auto texture = create_nv12_texture(device, encoded);
    if (!texture) return std::unexpected(texture.error());
    c.ring_[slot] = std::move(*texture);
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC output_desc{};
    output_desc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
    output_desc.Texture2D.MipSlice = 0;
    if (const HRESULT hr = c.video_device_->CreateVideoProcessorOutputView(
            c.ring_[slot].Get(), c.enumerator_.Get(), &output_desc, &c.output_views_[slot]);
        FAILED(hr)) {
      return std::unexpected(step_error("VP output view", hr));
    }
    if (!c.output_views_[slot]) return std::unexpected(std::string("no output view"));
  }
  return c;
}

std::expected<void, std::string> VideoConverter::blt(std::uint32_t slot) {
  D3D11_VIDEO_PROCESSOR_STREAM stream{};
  stream.Enable = TRUE;
  stream.pInputSurface = input_view_.Get();
  if (const HRESULT hr = video_context_->VideoProcessorBlt(
          processor_.Get(), output_views_[slot].Get(), 0, 1, &stream);
      FAILED(hr)) {
    return std::unexpected(step_error("VideoProcessorBlt", hr));
  }
  return {};
}

std::expected<void, std::string> VideoConverter::read_back(std::uint32_t slot,
                                                           std::vector<std::uint8_t>& nv12,
                                                           std::size_t& pitch) {
  if (!staging_) {
    auto staging = create_texture(device_.Get(), encoded_, DXGI_FORMAT_NV12, 0, D3D11_USAGE_STAGING,
                                  D3D11_CPU_ACCESS_READ);
    if (!staging) return std::unexpected(staging.error());
    staging_ = std::move(*staging);
  }
  context_->CopyResource(staging_.Get(), ring_[slot].Get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (const HRESULT hr = context_->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped); FAILED(hr)) {
    return std::unexpected(step_error("Map", hr));
  }
  pitch = mapped.RowPitch;
  // NV12 maps as one block: the luma rows, then the chroma rows at the same pitch.
  const std::size_t bytes = pitch * (encoded_.height + encoded_.height / 2);
  const auto* data = static_cast<const std::uint8_t*>(mapped.pData);
  nv12.assign(data, data + bytes);
  context_->Unmap(staging_.Get(), 0);
  return {};
}

}  // namespace pellux::host::win
